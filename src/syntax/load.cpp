// The loading side of files and the `load` and `save` natives.
#include "syntax/load.h"
#include <cstdio>
#include <cstring>
#include <string>
#include "core/series.h"
#include "eval/native.h"
#include "media/image.h"
#include "natives/filepath.h"
#include "ports/http.h"
#include "ports/os.h"
#include "syntax/mold.h"
#include "syntax/scan.h"

namespace nv {

Value load_script_file(const Value& file, Value* header) {
  std::string path = resolve_script_path(file);
  std::string data;
  if (!read_whole_file(path, data)) raise_error(ErrorId::CannotOpen, std::string(text_of(file)));
  size_t nul = data.find('\0');
  if (nul != std::string::npos) data.resize(nul);
  return load_script_text(data, std::string(text_of(file)), header);
}

Value load_script_text(std::string_view text, const std::string& name, Value* header) {
  // A first line "#!..." names the program that runs an executable script.
  int first_line = 1;
  if (text.size() >= 2 && text[0] == '#' && text[1] == '!') {
    size_t nl = text.find('\n');
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    first_line = 2;
  }
  SourceReport report;
  Value block = load_source(text, name, header, &report, first_line);
  if (report.line) {
    Rooted keep(block);
    write_diagnostic(unbalanced_warning(name, report));
  }
  return block;
}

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

// Encoded bytes tried as an image (decoders never raise); true with `out` set.
static bool load_image(std::string_view bytes, Value& out) { return image_decode(bytes, out); }

static NV_NATIVE(load_load) {
  const Value& src = arg(args, nargs, 0);
  switch (src.type) {
    case TypeId::String: out = load_result(load_text(text_of(src))); return;
    case TypeId::Binary: {
      std::string_view bytes(reinterpret_cast<const char*>(src.ser.s->bytes), size_t(src.ser.s->length));
      if (load_image(bytes, out)) return;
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
      std::string data;
      bool too_large = false;
      if (!os::read_file(path, data, -1, &too_large))
        raise_error(too_large ? ErrorId::OutOfRange : ErrorId::CannotOpen, std::string(text_of(src)));
      if (load_image(data, out)) return;
      out = load_result(load_text(up_to_nul(data)));
      return;
    }
    case TypeId::Url: {
      std::string body;
      if (!http_fetch(std::string(text_of(src)), body)) {   // nothing came back
        out = make_none();
        return;
      }
      if (load_image(body, out)) return;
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
    {"load", "source", load_load},
    {"save", "where value", load_save, kSaveRefs},
};
extern const NativeGroup natives_load = {rows, std::size(rows)};

}  // namespace nv
