// The `load` and `save` natives: values from script text, files, images and
// web URLs, and values written as text or PNG.
#include <cctype>
#include <string>
#include <string_view>
#include "core/filepath.h"
#include "core/foreign.h"
#include "core/os.h"
#include "core/series.h"
#include "eval/native.h"
#include "media/image.h"
#include "media/wav.h"
#include "ports/port.h"
#include "syntax/load.h"
#include "syntax/mold.h"
#include "syntax/scan.h"

namespace nv {

// Text up to its first zero byte.
static std::string_view up_to_nul(std::string_view t) {
  size_t nul = t.find('\0');
  return nul == std::string_view::npos ? t : t.substr(0, nul);
}

// A directory name that asks for a listing: a trailing "/" or backslash, or
// exactly "." or "..".
static bool asks_for_listing(std::string_view name) {
  return names_listing(std::string(name)) || (!name.empty() && name.back() == '\\');
}

// Encoded bytes tried as an image, then as a sound (the decoders never
// raise); true with `out` set.
static bool load_media(std::string_view bytes, Value& out) { return image_decode(bytes, out) || wav_sound(bytes, out); }

// A file whose first 12 bytes read RIFF/WAVE is tried as a sound only up to
// kMaxWavFileBytes; above that it loads as none (its samples are never
// scanned as script text). True with `out` set when that decides the answer.
static bool load_large_wav(const std::string& path, Value& out) {
  os::FileStatus st;
  if (!os::status(path, st) || st.size <= kMaxWavFileBytes) return false;
  std::string head;
  if (!os::read_file(path, head, 12) || !wav_header(head)) return false;
  out = make_none();
  return true;
}

// load/library opens a string! or file! as a native library (the ffi
// layer's, core/foreign.h).
constexpr RefNames kLoadRefs{"library"};
static NV_NATIVE(load_load) {
  const Value& src = arg(args, nargs, 0);
  if ((src.type == TypeId::String || src.type == TypeId::File) && Refs(args, nargs).given(kLoadRefs["library"])) {
    if (!g_foreign.open_library) raise_error(ErrorId::CannotOpen, std::string(text_of(src)));
    out = g_foreign.open_library(src);
    return;
  }
  switch (src.type) {
    case TypeId::String: out = load_result(load_text(text_of(src))); return;
    case TypeId::Binary: {
      std::string_view bytes(reinterpret_cast<const char*>(src.ser.s->bytes), size_t(src.ser.s->length));
      if (load_media(bytes, out)) return;
      out = load_result(load_text(up_to_nul(bytes)));
      return;
    }
    case TypeId::File: {
      std::string path = resolve_script_path(src);
      if (is_directory(path)) {
        if (asks_for_listing(text_of(src)) || asks_for_listing(path)) {
          out = directory_listing(path);
          return;
        }
        raise_error(ErrorId::CannotOpen, os::absolute_path(path));
      }
      if (load_large_wav(path, out)) return;
      std::string data;
      bool too_large = false;
      if (!os::read_file(path, data, -1, &too_large))
        raise_error(too_large ? ErrorId::OutOfRange : ErrorId::CannotOpen, std::string(text_of(src)));
      if (load_media(data, out)) return;
      out = load_result(load_text(up_to_nul(data)));
      return;
    }
    case TypeId::Url: {
      std::string body;
      const UrlScheme* scheme = url_scheme(text_of(src));
      if (!scheme || !scheme->fetch || !scheme->fetch(std::string(text_of(src)), body)) {   // nothing came back
        out = make_none();
        return;
      }
      if (load_media(body, out)) return;
      out = load_result(load_text(up_to_nul(body)));
      return;
    }
    default: out = src; return;
  }
}

// A save target named *.png in any case (longer than three characters).
static bool ends_with_png(const std::string& t) {
  if (t.size() < 4) return false;
  std::string tail = t.substr(t.size() - 4);
  for (char& c : tail) c = char(tolower((unsigned char)c));
  return tail == ".png";
}

constexpr RefNames kSaveRefs{"png"};
static NV_NATIVE(load_save) {
  const Value& where = arg(args, nargs, 0);
  const Value& value = arg(args, nargs, 1);
  out = where;
  std::string target = is_series(where.type) ? std::string(text_of(where)) : form_text(where);
  std::string data;
  if (value.type == TypeId::Image && (ends_with_png(target) || Refs(args, nargs).given(kSaveRefs["png"])) &&
      image_encode_png(value, data)) {
    // data holds the PNG file
  } else if (value.type == TypeId::String) {
    data = std::string(text_of(value));
  } else if (value.type == TypeId::Block) {
    for (int64_t k = clamped_index(value); k < value.ser.s->length; k++) {
      if (k > clamped_index(value)) data += ' ';
      mold_value(data, value.ser.s->values[k], true);
    }
  } else {
    data.clear();
    mold_value(data, value, true);
  }
  if (!write_file_atomically(target, data)) raise_error(ErrorId::CannotOpen, target);
}

static const NativeRow rows[] = {
    {"load", "source", load_load, kLoadRefs},
    {"save", "where value", load_save, kSaveRefs},
};
extern const NativeGroup natives_load = {rows, std::size(rows)};

}  // namespace nv
