// The loading side of files and the `load` and `save` natives.
#include "syntax/load.h"
#include <cstdio>
#include <cstring>
#include <string>
#include "core/series.h"
#include "eval/native.h"
#include "natives/filepath.h"
#include "syntax/mold.h"
#include "syntax/scan.h"

namespace nv {

Value load_script_file(const Value& file, Value* header) {
  std::string path = resolve_script_path(file);
  std::string data;
  if (!read_whole_file(path, data)) raise_error("cannot-open", std::string(text_of(file)));
  size_t nul = data.find('\0');
  if (nul != std::string::npos) data.resize(nul);
  return load_text(data, header);
}

static NV_NATIVE(load_load) {
  const Value& src = arg(args, nargs, 0);
  switch (src.type) {
    case TypeId::String: out = load_result(load_text(text_of(src))); return;
    case TypeId::Binary: {
      std::string_view t(reinterpret_cast<const char*>(src.ser.s->bytes), size_t(src.ser.s->length));
      size_t nul = t.find('\0');
      if (nul != std::string_view::npos) t = t.substr(0, nul);
      out = load_result(load_text(t));
      return;
    }
    case TypeId::File: {
      std::string path = resolve_script_path(src);
      if (is_directory(path)) raise_error("cannot-open", path);
      out = load_result(load_script_file(src, nullptr));
      return;
    }
    default: out = src; return;
  }
}


static NV_NATIVE(load_save) {
  const Value& where = arg(args, nargs, 0);
  const Value& value = arg(args, nargs, 1);
  out = where;
  std::string target = is_series(where.type) ? std::string(text_of(where)) : form_text(where);
  std::string data;
  if (value.type == TypeId::String) {
    data = std::string(text_of(value));
  } else if (value.type == TypeId::Block) {
    for (int64_t k = clamped_index(value); k < value.ser.s->length; k++) {
      if (k > clamped_index(value)) data += ' ';
      mold_value(data, value.ser.s->values[k], true);
    }
  } else {
    mold_value(data, value, true);
  }
  if (!write_file_atomically(target, data)) raise_error("cannot-open", target);
}

static const NativeRow rows[] = {
    {"load", "source", load_load},
    {"save", "where value", load_save},
};
extern const NativeGroup natives_load = {rows, std::size(rows)};

}  // namespace nv
