// The byte reader the structured fuzz targets build their inputs with: each
// call takes the next bytes of the fuzzer's data, and zeros once it is used up.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/image.h"
#include "core/value.h"

namespace fuzz {

struct ByteReader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    n--;
    return *p++;
  }
  int64_t i64() {
    int64_t v = 0;
    for (int k = 0; k < 8; k++) v = (v << 8) | byte();
    return v;
  }
};

// An image of 1 to max_side pixels each way, its bytes taken from the input.
inline nv::Value small_image(ByteReader& in, int max_side) {
  int w = 1 + in.byte() % max_side, h = 1 + in.byte() % max_side;
  nv::Value v = nv::make_image(w, h);
  for (auto& b : v.img->pixels) b = in.byte();
  return v;
}

}  // namespace fuzz
