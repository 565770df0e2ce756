// Fuzz target: arbitrary bytes through the image decoder (with its blank-image
// fallback), the WAV reader, decompress and decloak, then the PNG writer over
// any image that came out. None may crash, overrun, hit undefined behaviour or allocate
// beyond the image and decompression caps. Everything is collected after
// each input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include "core/error.h"
#include "core/gc.h"
#include "core/symbols.h"
#include "media/image.h"
#include "media/wav.h"
#include "natives/encode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    nv::symbols_init();
    return true;
  }();
  (void)ready;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  nv::Value img = nv::make_none();
  // Images up to the size cap are allowed; the PNG writer is run on the
  // smaller ones only, to keep the fuzzer fast.
  if (nv::image_decode(bytes, img) && img.img->pixels.size() <= (size_t(4) << 20)) {
    std::string png;
    if (!nv::image_encode_png(img, png)) __builtin_trap();
  }
  nv::Value snd = nv::make_none();
  nv::wav_sound(bytes, snd);
  std::string out;
  // A tighter output cap than the native's keeps the fuzzer's memory small.
  nv::decompress_bytes(bytes, out, size_t(64) << 20);
  uint8_t kind = 0;
  if (size && data[0] == 'N') nv::decloak_bytes(bytes, "key", kind, out);
  nv::gc_collect();
  return 0;
}
