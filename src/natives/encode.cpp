// Natives that transform bytes: case conversion, base-2/16/64 text, URL
// unescaping, checksums and digests, zlib compression and cloaking.
//
// Digests, HMAC and cloaking come from libcrypto's EVP layer (opened on first
// use, see natives/crypto_lib.h) and deflate/inflate from zlib; the checksums
// that are specific to the language (the 24-bit CRC, the Internet checksum and
// the lookup2 hash) are computed here.
//
// Every routine reads the bytes of its argument once into a string_view and
// writes its answer into a fresh series, so an argument that is also the
// target of a later edit is never read while it changes.
#include <zlib.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include "core/error.h"
#include "core/series.h"
#include "core/symbols.h"
#include "eval/native.h"
#include "natives/crypto_lib.h"
#include "core/base64.h"
#include "natives/encode.h"
#include "syntax/mold.h"

namespace nv {

namespace {

// A binary! is read whole from its head, a string! from its index: the rule of
// enbase and compress.
std::string_view binary_head_or_string(const Value& v) {
  if (v.type == TypeId::Binary) return v.ser.s->view(0);
  if (v.type == TypeId::String) return text_of(v);
  return {};
}

// Raises "out-of-range" when a result of n elements could not be a series.
void check_result_size(uint64_t n) {
  if (n > uint64_t(kMaxSeriesLength)) raise_error(ErrorId::OutOfRange);
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// enbase and debase: value /base base-value. The base: /base's value when
// it is an integer, else 64.
constexpr RefNames kBaseRefs{"base"};
int64_t base_of(Value* args, int nargs) {
  const Value& b = Refs(args, nargs).arg(kBaseRefs["base"]);
  return b.type == TypeId::Integer ? b.i : 64;
}

}  // namespace

// ---- text encodings ------------------------------------------------------------------

static std::string enbase_bytes(std::string_view in, int64_t base) {
  std::string out;
  if (base == 16) {
    check_result_size(uint64_t(in.size()) * 2);
    static const char kHex[] = "0123456789ABCDEF";
    out.reserve(in.size() * 2);
    for (unsigned char c : in) { out += kHex[c >> 4]; out += kHex[c & 15]; }
  } else if (base == 2) {
    check_result_size(uint64_t(in.size()) * 8);
    out.reserve(in.size() * 8);
    for (unsigned char c : in)
      for (int b = 7; b >= 0; b--) out += char('0' + ((c >> b) & 1));
  } else {
    check_result_size((uint64_t(in.size()) + 2) / 3 * 4);
    out = base64_encode(in);
  }
  return out;
}

static std::string debase_text(std::string_view in, int64_t base) {
  std::string out;
  if (base == 16) {
    out.reserve(in.size() / 2);
    for (size_t k = 0; k + 1 < in.size(); k += 2) {
      int hi = hex_digit(uint8_t(in[k])), lo = hex_digit(uint8_t(in[k + 1]));
      out += char(uint8_t((hi < 0 ? 0 : hi) << 4 | (lo < 0 ? 0 : lo)));
    }
  } else if (base == 2) {
    out.reserve(in.size() / 8);
    unsigned acc = 0;
    int bits = 0;
    for (char c : in) {
      if (c != '0' && c != '1') continue;
      acc = acc << 1 | unsigned(c == '1');
      if (++bits == 8) { out += char(uint8_t(acc)); acc = 0; bits = 0; }
    }
  } else {
    out = base64_decode(in);
  }
  return out;
}

// uppercase/lowercase string /part range: a string! from its index into a new string, of which
// the first `limit` characters are converted; a char! converts itself.
constexpr RefNames kCaseRefs{"part"};
static void convert_case(Value& out, Value* args, int nargs, bool upper) {
  const Value& v = arg(args, nargs, 0);
  // ASCII letters only, whatever locale the process runs in.
  auto conv = [upper](unsigned char c) {
    if (upper && c >= 'a' && c <= 'z') return char(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') return char(c + 32);
    return char(c);
  };
  if (v.type == TypeId::Char) {
    out = make_char(uint8_t(conv(uint8_t(v.i))));
    return;
  }
  if (v.type != TypeId::String) { out = v; return; }
  // The copy is made first and converted where it lies.
  Series* copy = series_copy(v.ser.s, clamped_index(v), remaining(v));
  size_t limit = size_t(copy->length);
  Refs ref(args, nargs);
  if (ref.given(kCaseRefs["part"])) {
    const Value& range = ref.arg(kCaseRefs["part"]);
    if (range.type == TypeId::Integer) limit = range.i < 0 ? 0 : size_t(std::min<int64_t>(range.i, int64_t(limit)));
    else if (is_text(range.type) || range.type == TypeId::Binary)
      limit = std::min(limit, size_t(remaining(range)));
  }
  char* text = copy->chars();
  for (size_t k = 0; k < limit; k++) text[k] = conv(uint8_t(text[k]));
  out = make_series(TypeId::String, copy, 0);
}

static NV_NATIVE(encode_uppercase) { convert_case(out, args, nargs, true); }
static NV_NATIVE(encode_lowercase) { convert_case(out, args, nargs, false); }

static NV_NATIVE(encode_enbase) {
  const Value& v = arg(args, nargs, 0);
  out = make_string(enbase_bytes(binary_head_or_string(v), base_of(args, nargs)));
}

static NV_NATIVE(encode_debase) {
  const Value& v = arg(args, nargs, 0);
  std::string bytes = v.type == TypeId::String ? debase_text(text_of(v), base_of(args, nargs)) : std::string();
  out = make_binary(bytes.data(), bytes.size());
}

static NV_NATIVE(encode_dehex) {
  const Value& v = arg(args, nargs, 0);
  if (v.type != TypeId::String) { out = v; return; }
  std::string_view in = text_of(v);
  std::string res;
  res.reserve(in.size());
  for (size_t k = 0; k < in.size(); k++) {
    if (in[k] == '%' && k + 2 < in.size()) {
      int hi = hex_digit(uint8_t(in[k + 1])), lo = hex_digit(uint8_t(in[k + 2]));
      if (hi >= 0 && lo >= 0) { res += char(uint8_t(hi << 4 | lo)); k += 2; continue; }
    }
    res += in[k];
  }
  out = make_string(res);
}

// ---- checksums -----------------------------------------------------------------------

// The 24-bit CRC of polynomial 864CFB (most significant bit first).
uint32_t checksum_crc24(std::string_view data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t crc = i << 16;
      for (int b = 0; b < 8; b++) {
        crc <<= 1;
        if (crc & 0x1000000) crc ^= 0x864CFB;
        crc &= 0xFFFFFF;
      }
      t[i] = crc;
    }
    return t;
  }();
  if (data.empty()) return 0;
  uint32_t reg = uint32_t(data.size() + uint8_t(data[0])) & 0xFFFFFF;
  for (unsigned char b : data) reg = ((reg << 8) & 0xFFFFFF) ^ table[((reg >> 16) ^ b) & 0xFF];
  return reg;
}

// The Internet checksum (RFC 1071) with this system's odd-byte rule: a final
// odd byte is added as its plain value, not as the high half of a word.
uint32_t checksum_tcp(std::string_view data) {
  uint64_t sum = 0;
  size_t k = 0;
  for (; k + 1 < data.size(); k += 2) sum += uint32_t(uint8_t(data[k])) << 8 | uint8_t(data[k + 1]);
  if (k < data.size()) sum += uint8_t(data[k]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(~sum) & 0xFFFF;
}

// Bob Jenkins' lookup2 over the bytes folded by the hash case map; all three
// state words start at the golden ratio.
uint32_t checksum_hash(std::string_view data) {
  static const std::array<uint8_t, 256> fold = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; i++) t[size_t(i)] = uint8_t(i);
    for (int i = 'a'; i <= 'z'; i++) t[size_t(i)] = uint8_t(i - 32);
    for (int i = 224; i <= 254; i++)
      if (i != 247) t[size_t(i)] = uint8_t(i - 32);
    t[154] = 138; t[157] = 141; t[158] = 142; t[255] = 159;
    return t;
  }();
  auto k = [&](size_t i) -> uint32_t { return fold[uint8_t(data[i])]; };
  uint32_t a = 0x9E3779B9, b = 0x9E3779B9, c = 0x9E3779B9;
  auto mix = [&] {
    a -= b; a -= c; a ^= c >> 13;
    b -= c; b -= a; b ^= a << 8;
    c -= a; c -= b; c ^= b >> 13;
    a -= b; a -= c; a ^= c >> 12;
    b -= c; b -= a; b ^= a << 16;
    c -= a; c -= b; c ^= b >> 5;
    a -= b; a -= c; a ^= c >> 3;
    b -= c; b -= a; b ^= a << 10;
    c -= a; c -= b; c ^= b >> 15;
  };
  size_t p = 0, len = data.size();
  for (; len - p >= 12; p += 12) {
    a += k(p) | k(p + 1) << 8 | k(p + 2) << 16 | k(p + 3) << 24;
    b += k(p + 4) | k(p + 5) << 8 | k(p + 6) << 16 | k(p + 7) << 24;
    c += k(p + 8) | k(p + 9) << 8 | k(p + 10) << 16 | k(p + 11) << 24;
    mix();
  }
  c += uint32_t(len);
  switch (len - p) {   // the last byte first; every case falls through
    case 11: c += k(p + 10) << 24; [[fallthrough]];
    case 10: c += k(p + 9) << 16; [[fallthrough]];
    case 9: c += k(p + 8) << 8; [[fallthrough]];
    case 8: b += k(p + 7) << 24; [[fallthrough]];
    case 7: b += k(p + 6) << 16; [[fallthrough]];
    case 6: b += k(p + 5) << 8; [[fallthrough]];
    case 5: b += k(p + 4); [[fallthrough]];
    case 4: a += k(p + 3) << 24; [[fallthrough]];
    case 3: a += k(p + 2) << 16; [[fallthrough]];
    case 2: a += k(p + 1) << 8; [[fallthrough]];
    case 1: a += k(p); [[fallthrough]];
    default: break;
  }
  mix();
  return c;
}

std::string digest_bytes(std::string_view data, bool sha1) {
  const CryptoApi& api = need_crypto_api();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!api.digest(data.data(), data.size(), md, &n, sha1 ? api.sha1() : api.md5(), nullptr)) n = 0;
  return std::string(reinterpret_cast<char*>(md), n);
}

std::string hmac_bytes(std::string_view key, std::string_view data, bool sha1) {
  const CryptoApi& api = need_crypto_api();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!api.hmac(sha1 ? api.sha1() : api.md5(), key.data(), int(std::min<size_t>(key.size(), INT32_MAX)),
                reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &n))
    n = 0;
  return std::string(reinterpret_cast<char*>(md), n);
}

static void expect_arg(const char* argname, const char* types) {
  g_error.expected_types = types;
  raise_error(ErrorId::ExpectArg, "checksum", argname);
}

// The /method word: true for sha1, false for md5; anything else raises.
static bool method_is_sha1(const Value& w) {
  if (w.type != TypeId::Word && w.type != TypeId::LitWord) expect_arg("word", "word!");
  std::string name(spelling(w.word.sym));
  std::string low = name;
  for (char& c : low) c = char(std::tolower(uint8_t(c)));
  if (low == "md5") return false;
  if (low == "sha1") return true;
  raise_error(ErrorId::InvalidArg, name);
}

static Value binary_of(const std::string& s) { return make_binary(s.data(), s.size()); }

// checksum data /tcp /secure /hash size /method word /key key-value
constexpr RefNames kChecksumRefs{"tcp", "secure", "hash", "method", "key"};
static NV_NATIVE(encode_checksum) {
  const Value& data = arg(args, nargs, 0);
  if (!is_text(data.type) && data.type != TypeId::Binary) expect_arg("data", "any-string!");
  std::string_view bytes = text_of(data);
  Refs ref(args, nargs);
  bool secure = ref.given(kChecksumRefs["secure"]), method = ref.given(kChecksumRefs["method"]);
  if (ref.given(kChecksumRefs["key"])) {
    const Value& key = ref.arg(kChecksumRefs["key"]);
    if (!is_text(key.type) && key.type != TypeId::Binary) expect_arg("key-value", "any-string!");
    bool sha1 = true;
    if (method) sha1 = method_is_sha1(ref.arg(kChecksumRefs["method"])) || secure;
    out = binary_of(hmac_bytes(text_of(key), bytes, sha1));
    return;
  }
  if (method) { out = binary_of(digest_bytes(bytes, method_is_sha1(ref.arg(kChecksumRefs["method"])))); return; }
  if (secure) { out = binary_of(digest_bytes(bytes, true)); return; }
  if (ref.given(kChecksumRefs["tcp"])) { out = make_integer(checksum_tcp(bytes)); return; }
  if (ref.given(kChecksumRefs["hash"])) {
    const Value& size = ref.arg(kChecksumRefs["hash"]);
    if (size.type != TypeId::Integer) expect_arg("size", "integer!");
    // The modulus is taken in 64 bits, so sizes of 2^32 and more answer the
    // hash itself rather than dividing by a truncated size.
    out = make_integer(size.i < 2 ? 0 : int64_t(checksum_hash(bytes) % uint64_t(size.i)));
    return;
  }
  out = make_integer(checksum_crc24(bytes));
}

// ---- compression -----------------------------------------------------------------------

bool compress_bytes(std::string_view in, std::string& out) {
  uLong bound = compressBound(uLong(in.size()));
  out.resize(size_t(bound) + 4);
  uLongf n = bound;
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
                uLong(in.size()), 6) != Z_OK)
    return false;
  uint32_t len = uint32_t(in.size());
  for (int b = 0; b < 4; b++) out[size_t(n) + size_t(b)] = char(uint8_t(len >> (8 * b)));
  out.resize(size_t(n) + 4);
  return true;
}

// The header is checked only for its first byte (78 hex), as the format has
// always been read; the deflate data is inflated raw and the Adler-32 that
// follows it must match what came out. The 4-byte length trailer is only a
// hint for the first allocation, capped by what the input could expand to.
bool decompress_bytes(std::string_view in, std::string& out, size_t max_out) {
  out.clear();
  if (in.size() < 2 || uint8_t(in[0]) != 0x78) return false;
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
  size_t hint = 0;
  if (in.size() >= 6) {
    const uint8_t* t = reinterpret_cast<const uint8_t*>(in.data()) + in.size() - 4;
    hint = size_t(t[0]) | size_t(t[1]) << 8 | size_t(t[2]) << 16 | size_t(t[3]) << 24;
  }
  // Deflate cannot expand more than about 1032:1.
  size_t plausible = in.size() * 1032 + 64;
  hint = std::min({hint, plausible, max_out, size_t(1) << 24});
  out.resize(std::min(std::max<size_t>(hint, 256), max_out));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + 2));
  size_t left_in = in.size() - 2;
  size_t produced = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (produced == out.size()) {
      if (out.size() >= max_out) break;
      out.resize(std::min(out.size() * 2, max_out));
    }
    uInt chunk_in = uInt(std::min<size_t>(left_in, UINT32_MAX));
    uInt chunk_out = uInt(std::min<size_t>(out.size() - produced, UINT32_MAX));
    zs.avail_in = chunk_in;
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    zs.avail_out = chunk_out;
    rc = inflate(&zs, Z_NO_FLUSH);
    left_in -= chunk_in - zs.avail_in;
    produced += chunk_out - zs.avail_out;
    if (rc == Z_BUF_ERROR && zs.avail_out != 0) break;   // input ran out
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || left_in < 4) { out.clear(); return false; }
  const uint8_t* a = zs.next_in;
  uint32_t want = uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3];
  uLong got = adler32(0L, Z_NULL, 0);
  for (size_t done = 0; done < produced;) {
    uInt n = uInt(std::min<size_t>(produced - done, UINT32_MAX));
    got = adler32(got, reinterpret_cast<const Bytef*>(out.data() + done), n);
    done += n;
  }
  if (got != want) { out.clear(); return false; }
  out.resize(produced);
  return true;
}

static NV_NATIVE(encode_compress) {
  const Value& v = arg(args, nargs, 0);
  if (v.type != TypeId::Binary && v.type != TypeId::String) { out = v; return; }
  std::string packed;
  if (compress_bytes(binary_head_or_string(v), packed)) out = binary_of(packed);
}

static NV_NATIVE(encode_decompress) {
  const Value& v = arg(args, nargs, 0);
  if (v.type != TypeId::Binary) { out = v; return; }
  std::string plain;
  if (decompress_bytes(v.ser.s->view(0), plain, kMaxDecompressed)) out = make_string(plain);
}

// ---- cloaking ------------------------------------------------------------------------

// Cloaked data: "NVC" 1, a kind byte (0 binary, 1 string), a 16-byte salt, a
// 12-byte nonce, the AES-256-GCM ciphertext and its 16-byte tag. The key is
// PBKDF2-HMAC-SHA256 of the key bytes with the salt; the five header bytes
// are authenticated with the data, so the kind cannot be changed either.
namespace {
constexpr size_t kCloakHead = 5, kSalt = 16, kNonce = 12, kTag = 16;
constexpr int kKdfRounds = 10000;

bool derive_key(const CryptoApi& api, std::string_view pass, const unsigned char* salt,
                unsigned char key[32]) {
  return api.pbkdf2_hmac(pass.data(), int(std::min<size_t>(pass.size(), INT32_MAX)), salt, int(kSalt),
                         kKdfRounds, api.sha256(), 32, key) == 1;
}

struct CipherCtx {
  const CryptoApi& api;
  EVP_CIPHER_CTX* c;
  explicit CipherCtx(const CryptoApi& a) : api(a), c(a.cipher_ctx_new()) {}
  ~CipherCtx() { api.cipher_ctx_free(c); }
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
};
}  // namespace

bool cloak_bytes(std::string_view data, std::string_view pass, uint8_t kind, std::string& out) {
  const CryptoApi& api = need_crypto_api();
  if (data.size() > size_t(INT32_MAX) - 64) return false;
  out.assign(kCloakHead + kSalt + kNonce + data.size() + kTag, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  std::memcpy(o, "NVC\1", 4);
  o[4] = kind;
  unsigned char* salt = o + kCloakHead;
  unsigned char* nonce = salt + kSalt;
  unsigned char* body = nonce + kNonce;
  unsigned char key[32];
  if (api.rand_bytes(salt, int(kSalt + kNonce)) != 1 || !derive_key(api, pass, salt, key)) return false;
  CipherCtx ctx(api);
  int n = 0, fin = 0;
  bool ok = ctx.c && api.encrypt_init(ctx.c, api.aes_256_gcm(), nullptr, key, nonce) == 1 &&
            api.encrypt_update(ctx.c, nullptr, &n, o, int(kCloakHead)) == 1 &&
            api.encrypt_update(ctx.c, body, &n, reinterpret_cast<const unsigned char*>(data.data()),
                               int(data.size())) == 1 &&
            api.encrypt_final(ctx.c, body + n, &fin) == 1 &&
            api.cipher_ctx_ctrl(ctx.c, EVP_CTRL_GCM_GET_TAG, int(kTag), body + data.size()) == 1;
  api.cleanse(key, sizeof key);
  return ok;
}

bool decloak_bytes(std::string_view in, std::string_view pass, uint8_t& kind, std::string& out) {
  const CryptoApi& api = need_crypto_api();
  out.clear();
  if (in.size() < kCloakHead + kSalt + kNonce + kTag || in.size() > size_t(INT32_MAX)) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  if (std::memcmp(p, "NVC\1", 4) != 0 || p[4] > 1) return false;
  kind = p[4];
  const unsigned char* salt = p + kCloakHead;
  const unsigned char* nonce = salt + kSalt;
  const unsigned char* body = nonce + kNonce;
  size_t n_body = in.size() - (kCloakHead + kSalt + kNonce + kTag);
  unsigned char key[32];
  if (!derive_key(api, pass, salt, key)) return false;
  out.assign(n_body, '\0');
  unsigned char tag[kTag];
  std::memcpy(tag, body + n_body, kTag);
  CipherCtx ctx(api);
  int n = 0, fin = 0;
  bool ok = ctx.c && api.decrypt_init(ctx.c, api.aes_256_gcm(), nullptr, key, nonce) == 1 &&
            api.decrypt_update(ctx.c, nullptr, &n, p, int(kCloakHead)) == 1 &&
            api.decrypt_update(ctx.c, reinterpret_cast<unsigned char*>(out.data()), &n, body, int(n_body)) == 1 &&
            api.cipher_ctx_ctrl(ctx.c, EVP_CTRL_GCM_SET_TAG, int(kTag), tag) == 1 &&
            api.decrypt_final(ctx.c, reinterpret_cast<unsigned char*>(out.data()) + n, &fin) == 1;
  api.cleanse(key, sizeof key);
  if (!ok) out.clear();
  return ok;
}

// The key bytes: a string type or binary from its index, else the formed text.
static std::string key_text(const Value& key) {
  if (is_text(key.type) || key.type == TypeId::Binary) return std::string(text_of(key));
  return form_text(key);
}

// encloak data key /with: a string! or binary! from its index becomes a new
// binary! of cloaked data; any other value is answered unchanged.
static NV_NATIVE(encode_encloak) {
  const Value& data = arg(args, nargs, 0);
  if (data.type != TypeId::String && data.type != TypeId::Binary) { out = data; return; }
  std::string sealed;
  if (cloak_bytes(text_of(data), key_text(arg(args, nargs, 1)), data.type == TypeId::String ? 1 : 0, sealed))
    out = binary_of(sealed);
}

// decloak data key /with: the data back, as the string! or binary! it was
// cloaked from; none for damaged data or the wrong key.
static NV_NATIVE(encode_decloak) {
  const Value& data = arg(args, nargs, 0);
  if (data.type != TypeId::String && data.type != TypeId::Binary) { out = data; return; }
  std::string plain;
  uint8_t kind = 0;
  if (!decloak_bytes(text_of(data), key_text(arg(args, nargs, 1)), kind, plain)) return;
  out = kind == 1 ? make_string(plain) : binary_of(plain);
}

static const NativeRow rows[] = {
    {"uppercase", "string /part range", encode_uppercase, kCaseRefs},
    {"lowercase", "string /part range", encode_lowercase, kCaseRefs},
    {"enbase", "value /base base-value", encode_enbase, kBaseRefs},
    {"debase", "value /base base-value", encode_debase, kBaseRefs},
    {"dehex", "value", encode_dehex},
    {"checksum", "data /tcp /secure /hash size /method word /key key-value", encode_checksum, kChecksumRefs},
    {"compress", "data", encode_compress},
    {"decompress", "data", encode_decompress},
    {"encloak", "data key /with", encode_encloak},
    {"decloak", "data key /with", encode_decloak},
};
extern const NativeGroup natives_encode = {rows, std::size(rows)};

}  // namespace nv
