// Image records.
#include "core/image.h"
#include "core/error.h"

namespace nv {

ImageRec::ImageRec(int64_t w, int64_t h)
    : GcObject(GcKind::Image), width(w), height(h), pixels(size_t(w * h * 4), 0) {}

bool image_size_ok(int64_t w, int64_t h) {
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  // Each side is checked first, so the product cannot overflow.
  return w <= kMaxImagePixels && h <= kMaxImagePixels && w * h <= kMaxImagePixels;
}

ImageRec* image_new(int64_t w, int64_t h) {
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (!image_size_ok(w, h)) raise_error(ErrorId::OutOfRange);
  ImageRec* r = gc_new<ImageRec>(w, h);
  gc_account(r->pixels.size());
  return r;
}

}  // namespace nv
