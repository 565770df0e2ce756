// The WAV reader: chunks walked from byte 12, the format and data chunks
// taken (later ones replace earlier ones), and the sound object built.
#include "media/wav.h"
#include <cstring>
#include "core/context.h"
#include "core/symbols.h"

namespace nv {

namespace {

constexpr int kTagPcm = 1, kTagExtensible = 0xFFFE;

uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

void read_format(const unsigned char* p, uint64_t size, WavInfo& info) {
  info.has_fmt = true;
  info.format_tag = le16(p);
  info.channels = le16(p + 2);
  info.rate = le32(p + 4);
  info.bits = le16(p + 14);
  // The extensible form names its real encoding in the first two bytes of
  // the subformat GUID at byte 24.
  if (info.format_tag == kTagPcm) info.pcm = true;
  else if (info.format_tag == kTagExtensible) info.pcm = size >= 26 && le16(p + 24) == kTagPcm;
  else info.pcm = false;
}

}  // namespace

bool wav_header(std::string_view bytes) {
  return bytes.size() >= 12 && !memcmp(bytes.data(), "RIFF", 4) && !memcmp(bytes.data() + 8, "WAVE", 4);
}

bool wav_read(std::string_view bytes, WavInfo& info) {
  info = WavInfo{};
  if (bytes.size() < 20 || !wav_header(bytes)) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const uint64_t len = bytes.size();
  // pos may pass len by the pad byte; every test is pos + n <= len.
  for (uint64_t pos = 12; pos + 8 <= len;) {
    const unsigned char* id = b + pos;
    uint64_t size = le32(b + pos + 4);
    pos += 8;
    if (size > len - pos) size = len - pos;
    if (!memcmp(id, "fmt ", 4)) {
      if (size >= 16) read_format(b + pos, size, info);
    } else if (!memcmp(id, "data", 4)) {
      info.has_data = true;
      info.samples = bytes.substr(size_t(pos), size_t(size));
    }
    pos += size + (size & 1);
  }
  return true;
}

bool wav_sound(std::string_view bytes, Value& out) {
  WavInfo w;
  if (!wav_read(bytes, w) || !w.has_data || !w.has_fmt || !w.pcm || w.rate <= 0 || w.channels == 0) return false;
  Value o = make_object(ctx_new(g_root));
  ctx_append(o.obj, intern("type"), make_word(TypeId::Word, "sound"));
  ctx_append(o.obj, intern("rate"), make_integer(w.rate));
  ctx_append(o.obj, intern("channels"), make_integer(w.channels));
  ctx_append(o.obj, intern("bits"), make_integer(w.bits));
  ctx_append(o.obj, intern("volume"), make_decimal(0.5));
  ctx_append(o.obj, intern("data"), make_binary(w.samples.data(), w.samples.size()));
  out = o;
  return true;
}

}  // namespace nv
