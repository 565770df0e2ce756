// Image decoding (real files from Debian packages and synthetic ones), the
// blank-image fallback, the PNG writer, the image size cap, and the byte
// transforms of natives/encode checked against independent tools (Python's
// zlib, md5sum, sha1sum).
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include "core/error.h"
#include "core/symbols.h"
#include "media/image.h"
#include "media/wav.h"
#include "natives/encode.h"
#include "test_support.h"

using namespace nv;
using nv_test::run_capture;

namespace {

std::filesystem::path data_dir() {
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "scripts" / "image" / "data";
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A temporary file removed when the guard goes.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& bytes) {
    char name[] = "/tmp/nuvik-codec-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return;
    path = name;
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
  }
  ~TempFile() { if (!path.empty()) unlink(path.c_str()); }
};

std::string hex(std::string_view b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) { s += d[c >> 4]; s += d[c & 15]; }
  return s;
}

const uint8_t* pixel(const Value& img, int64_t i) { return &img.img->pixels[size_t(i) * 4]; }

}  // namespace

// ---- decoding ----------------------------------------------------------------------

struct Sample { int index, r, g, b, a; };
struct Fixture {
  const char* file;
  int w, h, tolerance;
  std::vector<Sample> samples;
};

// Sizes and pixels as ImageMagick decodes these files (data/make_fixtures.py):
// red, green, blue and alpha. JPEG decoders may differ by a few levels.
static const Fixture kFixtures[] = {
    {"icon16.png", 16, 16, 1,
     {{0, 0, 0, 0, 0}, {1, 255, 255, 255, 255}, {4, 255, 254, 254, 255}, {20, 255, 239, 239, 255},
      {21, 255, 169, 169, 255}, {23, 255, 203, 203, 255}, {255, 255, 255, 255, 255}}},
    {"redhat.gif", 44, 41, 0,
     {{0, 204, 0, 0, 255}, {181, 203, 16, 9, 255}, {241, 178, 14, 8, 255}, {242, 152, 12, 7, 255},
      {282, 127, 10, 6, 255}, {283, 63, 5, 3, 255}, {284, 13, 1, 1, 255}, {1803, 204, 0, 0, 255}}},
    {"pilrcic.bmp", 32, 32, 0, {{0, 255, 255, 255, 255}, {13, 0, 0, 0, 255}, {1023, 255, 255, 255, 255}}},
    {"stripe.jpg", 493, 58, 4,
     {{0, 68, 136, 61, 255}, {433, 69, 137, 64, 255}, {1914, 67, 135, 60, 255}, {2465, 242, 254, 204, 255},
      {2881, 242, 255, 202, 255}, {28593, 255, 255, 255, 255}}},
    {"sample.tga", 5, 4, 0,
     {{0, 0, 0, 200, 255}, {1, 60, 0, 160, 128}, {2, 120, 0, 120, 0}, {4, 240, 0, 40, 64},
      {6, 60, 80, 160, 128}, {7, 120, 80, 120, 0}, {19, 240, 240, 40, 64}}},
    {"sample.psd", 5, 4, 0,
     {{0, 0, 0, 200, 255}, {1, 60, 0, 160, 255}, {4, 240, 0, 40, 255}, {6, 60, 80, 160, 255},
      {19, 240, 240, 40, 255}}},
};

TEST(CodecDecode, RealFilesGiveTheirSizeAndPixels) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.file);
    std::string bytes = read_file(data_dir() / f.file);
    ASSERT_FALSE(bytes.empty());
    Value img = make_none();
    ASSERT_TRUE(image_decode_strict(bytes, img));
    ASSERT_EQ(img.type, TypeId::Image);
    EXPECT_EQ(img.img->width, f.w);
    EXPECT_EQ(img.img->height, f.h);
    for (const Sample& s : f.samples) {
      SCOPED_TRACE(s.index);
      const uint8_t* p = pixel(img, s.index);
      // Stored transparency is 255 - alpha; a fully transparent pixel is black.
      int r = s.a == 0 ? 0 : s.r, g = s.a == 0 ? 0 : s.g, b = s.a == 0 ? 0 : s.b;
      EXPECT_NEAR(p[0], r, f.tolerance);
      EXPECT_NEAR(p[1], g, f.tolerance);
      EXPECT_NEAR(p[2], b, f.tolerance);
      EXPECT_EQ(p[3], 255 - s.a);
    }
  }
}

TEST(CodecDecode, FallbackGivesABlankImageOfTheHeaderSize) {
  std::string png = read_file(data_dir() / "icon16.png");
  std::string jpg = read_file(data_dir() / "stripe.jpg");
  std::string gif = read_file(data_dir() / "redhat.gif");
  std::string bmp = read_file(data_dir() / "pilrcic.bmp");
  // A BMP header with a negative (top-down) height and a bad bit count.
  std::string topdown = bmp;
  int32_t neg = -7;
  std::memcpy(&topdown[22], &neg, 4);
  topdown[28] = 7;
  struct Case { const char* name; std::string bytes; int w, h; };
  const Case cases[] = {
      {"truncated png", png.substr(0, 40), 16, 16},
      {"truncated jpeg", jpg.substr(0, 700), 493, 58},
      {"truncated gif", gif.substr(0, 12), 44, 41},
      {"top-down bmp", topdown, 32, 7},
      {"gif of size 0", std::string("GIF89a\0\0\0\0\0\0\0", 13), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value img = make_none();
    EXPECT_FALSE(image_decode_strict(c.bytes, img));
    ASSERT_TRUE(image_decode(c.bytes, img));
    EXPECT_EQ(img.img->width, c.w);
    EXPECT_EQ(img.img->height, c.h);
    for (uint8_t b : img.img->pixels) ASSERT_EQ(b, 0);   // opaque black
  }
}

// A Huffman table claiming more than 256 codes would overrun the decoder's
// tables; the data is refused before decoding and only the header fallback
// applies.
TEST(CodecDecode, OversizedJpegHuffmanTableIsRefused) {
  std::string jpg = read_file(data_dir() / "stripe.jpg");
  size_t dht = jpg.find("\xFF\xC4");
  ASSERT_NE(dht, std::string::npos);
  std::string bad = jpg;
  for (size_t k = 0; k < 16; k++) bad[dht + 5 + k] = char(0xFF);
  Value img = make_none();
  EXPECT_FALSE(image_decode_strict(bad, img));
  ASSERT_TRUE(image_decode(bad, img));
  EXPECT_EQ(img.img->width, 493);
  EXPECT_EQ(img.img->height, 58);
  // The same bytes inside another segment are refused as well.
  std::string hidden = jpg.substr(0, 2) + std::string("\xFF\xE1\x00\x16\xFF\xC4\x00\x13\x00", 9) +
                       std::string(16, '\xFF') + jpg.substr(2);
  EXPECT_FALSE(image_decode_strict(hidden, img));
}

TEST(CodecDecode, UnrecognisedOrHostileDataAnswersNothing) {
  std::string png = read_file(data_dir() / "icon16.png");
  std::string huge_png = png.substr(0, 33);
  for (int k = 16; k < 24; k++) huge_png[size_t(k)] = char(0x7F);   // 2 billion x 2 billion
  std::string big_gif("GIF89a\xFF\xFF\xFF\xFF\0\0\0", 13);            // 65535 x 65535
  struct Case { const char* name; std::string bytes; };
  const Case cases[] = {
      {"empty", ""},
      {"text", "NUVIK [] print 1"},
      {"G but not GIF8", "GIF7a and some more bytes"},
      {"137 without PNG", std::string("\x89XYZ") + std::string(40, 'x')},
      {"B without M", "BX" + std::string(40, '\1')},
      {"short png", png.substr(0, 20)},
      {"jpeg segment of length 0", std::string("\xFF\xD8\xFF\xE0\0\0", 6) + std::string(20, '\0')},
      {"jpeg without a frame", std::string("\xFF\xD8", 2) + std::string(30, 'a')},
      {"png header beyond the size cap", huge_png},
      {"gif header beyond the size cap", big_gif},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value img = make_none();
    EXPECT_FALSE(image_decode(c.bytes, img));
    EXPECT_EQ(img.type, TypeId::None);
  }
}

// Headers that declare more pixels than their data can hold: uncompressed
// TGA, BMP and PSD need every pixel's bytes, run-length data one byte per 128
// pixels; a header alone (a 21-byte TGA once cost 527 MB) is refused before
// any buffer is made, and the blank image of a header whose data did not
// decode has a lower cap. A whole small file of each kind still decodes.
TEST(CodecDecode, HeadersClaimingMoreThanTheirDataAreRefused) {
  auto tga = [](uint8_t type, int w, int h, size_t body) {
    std::string t(18, '\0');
    t[2] = char(type);
    t[12] = char(w & 255), t[13] = char(w >> 8), t[14] = char(h & 255), t[15] = char(h >> 8);
    t[16] = 32;
    return t + std::string(body, '\x7f');
  };
  auto bmp = [](int w, int h, size_t body) {
    std::string b(54, '\0');
    b[0] = 'B', b[1] = 'M';
    auto put32 = [&](size_t k, uint32_t v) { for (int i = 0; i < 4; i++) b[k + size_t(i)] = char(v >> (8 * i)); };
    put32(2, uint32_t(54 + body));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = 24;
    return b + std::string(body, '\x10');
  };
  auto psd = [](int w, int h, size_t body) {
    std::string d("8BPS\0\x01\0\0\0\0\0\0\0\x03", 14);
    for (int v : {h, w}) for (int i = 3; i >= 0; i--) d += char(uint32_t(v) >> (8 * i));
    d += std::string("\0\x08\0\x03", 4);
    d += std::string(12, '\0');   // no colour mode data, resources or layers
    d += std::string("\0\0", 2);  // raw data
    return d + std::string(body, '\x20');
  };
  std::string png = read_file(data_dir() / "icon16.png").substr(0, 40);
  for (int k = 16; k < 24; k++) png[size_t(k)] = 0;
  png[18] = png[22] = 0x10;   // 4096 x 4096, the data cut after the header
  struct Case { const char* name; std::string bytes; bool decodes; int w, h; };
  const Case cases[] = {
      {"21-byte tga of 8192 x 8192", tga(2, 8192, 8192, 3), false, 0, 0},
      {"run-length tga of 8192 x 8192", tga(10, 8192, 8192, 3), false, 0, 0},
      {"tga one byte short", tga(2, 4, 4, 63), false, 0, 0},
      {"whole tga", tga(2, 4, 4, 64), true, 4, 4},
      {"bmp of 8192 x 8192 without pixels", bmp(8192, 8192, 16), false, 0, 0},
      {"whole bmp", bmp(3, 2, 16), true, 3, 2},
      {"psd of 4096 x 4096 without pixels", psd(4096, 4096, 100), false, 0, 0},
      {"whole psd", psd(2, 2, 12), true, 2, 2},
      {"cut png header of 4096 x 4096", png, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value img = make_none();
    EXPECT_EQ(image_decode(c.bytes, img), c.decodes);
    if (c.decodes) {
      ASSERT_EQ(img.type, TypeId::Image);
      EXPECT_EQ(img.img->width, c.w);
      EXPECT_EQ(img.img->height, c.h);
    }
  }
}

// The codec fuzzer's seeds: a small image of every format, each decoding.
TEST(CodecDecode, FuzzSeedsDecode) {
  auto dir = data_dir().parent_path().parent_path().parent_path() / "fuzz" / "corpus-codec";
  std::vector<std::string> suffixes;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string ext = e.path().extension().string();
    if (ext == ".bin") continue;   // decompress's seed
    std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    Value img = make_none();
    // The WAV reader's seeds are sounds, and no image.
    if (ext == ".wav") {
      symbols_init();
      Value snd = make_none();
      EXPECT_TRUE(wav_sound(read_file(e.path()), snd));
      EXPECT_FALSE(image_decode(read_file(e.path()), img));
      continue;
    }
    // Seeds named damaged-* are inputs the fuzzer found harmful: they must
    // fail to decode, the same way every time, without aborting.
    if (name.rfind("damaged-", 0) == 0) {
      EXPECT_FALSE(image_decode_strict(read_file(e.path()), img));
      continue;
    }
    EXPECT_TRUE(image_decode_strict(read_file(e.path()), img));
    suffixes.push_back(ext);
  }
  for (const char* ext : {".png", ".jpg", ".gif", ".bmp", ".psd", ".tga"})
    EXPECT_NE(std::find(suffixes.begin(), suffixes.end(), ext), suffixes.end()) << ext;
}

TEST(CodecDecode, SizeCapRaisesOutOfRangeInTheConstructor) {
  EXPECT_TRUE(image_size_ok(8192, 8192));
  EXPECT_TRUE(image_size_ok(kMaxImagePixels, 1));
  EXPECT_TRUE(image_size_ok(-5, 0));
  EXPECT_FALSE(image_size_ok(8193, 8192));
  EXPECT_FALSE(image_size_ok(50000, 50000));
  EXPECT_FALSE(image_size_ok(int64_t(1) << 40, int64_t(1) << 40));   // product would wrap
  try {
    make_image(50000, 50000);
    FAIL() << "no error";
  } catch (const ScriptError&) {
    EXPECT_EQ(*g_error.id, "out-of-range");
  }
  Value small = make_image(0, -3);
  EXPECT_EQ(small.img->width, 1);
  EXPECT_EQ(small.img->height, 1);
}

// ---- PNG writing -------------------------------------------------------------------

// Python reads the PNG with its own chunk walk and zlib: it checks the
// signature, every chunk's CRC-32, that there is one IDAT, and prints
// "W H" and the RGBA bytes in hex.
static const char kPngReader[] = R"PY(
import sys, struct, zlib
for name in sys.argv[1:]:
  d = open(name, 'rb').read()
  assert d[:8] == b'\x89PNG\r\n\x1a\n'
  p, chunks = 8, []
  while p < len(d):
      n, = struct.unpack('>I', d[p:p+4]); t = d[p+4:p+8]; body = d[p+8:p+8+n]
      crc, = struct.unpack('>I', d[p+8+n:p+12+n])
      assert zlib.crc32(t + body) == crc, t
      chunks.append((t, body)); p += 12 + n
  assert [c[0] for c in chunks] == [b'IHDR', b'IDAT', b'IEND'], chunks
  w, h, depth, ctype, comp, filt, lace = struct.unpack('>IIBBBBB', chunks[0][1])
  assert (depth, ctype, comp, filt, lace) == (8, 6, 0, 0, 0)
  raw = zlib.decompress(chunks[1][1])
  row = 1 + 4 * w
  assert len(raw) == row * h and all(raw[y * row] == 0 for y in range(h))
  print(w, h, b''.join(raw[y*row+1:(y+1)*row] for y in range(h)).hex())
)PY";

TEST(CodecPng, WrittenFileReadsBackInAnIndependentDecoder) {
  struct Case { int w, h; };
  std::vector<std::unique_ptr<TempFile>> files;
  std::string paths, want;
  for (Case c : {Case{1, 1}, Case{3, 2}, Case{17, 9}}) {
    Value img = make_image(c.w, c.h);
    std::vector<uint8_t>& px = img.img->pixels;
    for (size_t k = 0; k < px.size(); k++) px[k] = uint8_t(k * 37 + 11);
    std::string png;
    ASSERT_TRUE(image_encode_png(img, png));
    // Expected: RGBA with alpha = 255 - stored transparency.
    std::string rgba;
    for (size_t k = 0; k < px.size(); k += 4) {
      rgba += char(px[k]); rgba += char(px[k + 1]); rgba += char(px[k + 2]);
      rgba += char(uint8_t(255 - px[k + 3]));
    }
    want += std::to_string(c.w) + " " + std::to_string(c.h) + " " + hex(rgba) + "\n";
    files.push_back(std::make_unique<TempFile>(png));
    paths += " " + files.back()->path;
  }
  TempFile script(kPngReader);
  EXPECT_EQ(run_capture("python3 " + script.path + paths + " 2>&1"), want);
}

TEST(CodecPng, SaveThenLoadKeepsEveryVisiblePixel) {
  Value img = make_image(7, 5);
  std::vector<uint8_t>& px = img.img->pixels;
  for (size_t k = 0; k < px.size(); k++) px[k] = uint8_t(k * 53 + 5);
  for (size_t k = 3; k < px.size(); k += 28) px[k] = 255;   // some fully transparent pixels
  std::string png;
  ASSERT_TRUE(image_encode_png(img, png));
  Value back = make_none();
  ASSERT_TRUE(image_decode(png, back));
  ASSERT_EQ(back.img->width, 7);
  ASSERT_EQ(back.img->height, 5);
  for (int64_t i = 0; i < 35; i++) {
    const uint8_t *a = pixel(img, i), *b = pixel(back, i);
    if (a[3] == 255) {
      EXPECT_EQ(b[0] | b[1] | b[2], 0);
      EXPECT_EQ(b[3], 255);
    } else {
      for (int k = 0; k < 4; k++) EXPECT_EQ(a[k], b[k]) << i;
    }
  }
  std::string none;
  EXPECT_FALSE(image_encode_png(make_integer(3), none));
  EXPECT_FALSE(image_encode_png(static_cast<const ImageRec*>(nullptr), none));
}

// ---- digests and compression against other tools -----------------------------------

TEST(EncodeTools, DigestsEqualMd5sumAndSha1sum) {
  std::mt19937 rng(7);
  std::string big(3 << 20, '\0');
  for (char& c : big) c = char(rng());
  for (const std::string& data : {std::string(), std::string("abc"), std::string(1000, '\0'), big}) {
    SCOPED_TRACE(data.size());
    TempFile f(data);
    EXPECT_EQ(hex(digest_bytes(data, false)), run_capture("md5sum < " + f.path).substr(0, 32));
    EXPECT_EQ(hex(digest_bytes(data, true)), run_capture("sha1sum < " + f.path).substr(0, 40));
  }
}

TEST(EncodeTools, CompressedDataReadsInPythonZlib) {
  std::mt19937 rng(3);
  std::string noisy(70000, '\0');
  for (char& c : noisy) c = char('a' + rng() % 4);
  std::vector<std::unique_ptr<TempFile>> files;
  std::string paths, want;
  for (const std::string& data : {std::string(), std::string("hello"), noisy}) {
    std::string packed;
    ASSERT_TRUE(compress_bytes(data, packed));
    files.push_back(std::make_unique<TempFile>(packed));
    paths += " " + files.back()->path;
    files.push_back(std::make_unique<TempFile>(data));
    paths += " " + files.back()->path;
    want += "True " + std::to_string(data.size()) + "\n";
  }
  TempFile script(
      "import sys, zlib, struct\n"
      "for packed, plain in zip(sys.argv[1::2], sys.argv[2::2]):\n"
      "  d = open(packed, 'rb').read()\n"
      "  print(zlib.decompress(d[:-4]) == open(plain, 'rb').read(), struct.unpack('<I', d[-4:])[0])\n");
  EXPECT_EQ(run_capture("python3 " + script.path + paths + " 2>&1"), want);
}

TEST(EncodeTools, DecompressIsBoundedAndChecked) {
  std::string zeros(1 << 20, '\0'), packed, out;
  ASSERT_TRUE(compress_bytes(zeros, packed));
  EXPECT_TRUE(decompress_bytes(packed, out, zeros.size()));
  EXPECT_EQ(out, zeros);
  // One byte over the limit: refused rather than grown.
  EXPECT_FALSE(decompress_bytes(packed, out, zeros.size() - 1));
  EXPECT_TRUE(out.empty());
  // A trailer claiming 4 GB is only a hint.
  for (int k = 1; k <= 4; k++) packed[packed.size() - size_t(k)] = char(0xFF);
  EXPECT_TRUE(decompress_bytes(packed, out, kMaxDecompressed));
  EXPECT_EQ(out.size(), zeros.size());
  // Every truncation fails cleanly.
  for (size_t n = 0; n + 4 < packed.size(); n += 7) EXPECT_FALSE(decompress_bytes(packed.substr(0, n), out, 1 << 21)) << n;
}

TEST(EncodeTools, CloakRoundTripsAndRejectsTampering) {
  std::string sealed, plain;
  uint8_t kind = 9;
  ASSERT_TRUE(cloak_bytes("payload", "key", 1, sealed));
  ASSERT_TRUE(decloak_bytes(sealed, "key", kind, plain));
  EXPECT_EQ(plain, "payload");
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(sealed.find("payload"), std::string::npos);
  for (size_t k = 0; k < sealed.size(); k++) {
    std::string bad = sealed;
    bad[k] ^= 1;
    EXPECT_FALSE(decloak_bytes(bad, "key", kind, plain)) << k;
  }
  EXPECT_FALSE(decloak_bytes(sealed, "kez", kind, plain));
}
