// Base-64 encoding (RFC 4648 alphabet, with padding), shared by enbase/debase
// and the mail clients' logins.
#include "core/base64.h"

namespace nv {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t k = 0;
  for (; k + 3 <= in.size(); k += 3) {
    uint32_t w = uint32_t(uint8_t(in[k])) << 16 | uint32_t(uint8_t(in[k + 1])) << 8 | uint8_t(in[k + 2]);
    out += kBase64[w >> 18];
    out += kBase64[(w >> 12) & 63];
    out += kBase64[(w >> 6) & 63];
    out += kBase64[w & 63];
  }
  size_t rest = in.size() - k;
  if (rest) {
    uint32_t w = uint32_t(uint8_t(in[k])) << 16 | (rest == 2 ? uint32_t(uint8_t(in[k + 1])) << 8 : 0);
    out += kBase64[w >> 18];
    out += kBase64[(w >> 12) & 63];
    out += rest == 2 ? kBase64[(w >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Base-64 characters give 6 bits each and everything else is skipped, so
// padding, line breaks and stray characters never make decoding fail.
std::string base64_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    int d = base64_value(c);
    if (d < 0) continue;
    acc = (acc << 6 | uint32_t(d)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char(uint8_t(acc >> bits));
    }
  }
  return out;
}

}  // namespace nv
