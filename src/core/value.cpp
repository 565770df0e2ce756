// Value constructors and datatype names.
#include "core/value.h"
#include <algorithm>
#include "core/context.h"
#include "core/series.h"
#include "core/symbols.h"
#include "core/image.h"

namespace nv {

// Indexed by the numeric value of TypeId, so the names must stay in the enum's order; the table
// has kTypeCount (42) entries.
static const char* const kTypeNames[kTypeCount] = {
  "none!", "unset!", "logic!", "integer!", "decimal!", "char!", "tuple!", "pair!",
  "string!", "binary!", "block!", "word!", "set-word!", "get-word!", "lit-word!",
  "refinement!", "paren!", "path!", "file!", "url!", "email!", "issue!", "tag!",
  "object!", "function!", "native!", "op!", "datatype!", "error!", "time!", "date!",
  "money!", "image!", "vector!", "bitset!", "set-path!", "get-path!", "lit-path!",
  "library!", "routine!", "struct!", "port!"};

// Ids at or past kTypeCount answer "?" instead of reading past the end of the table.
const char* type_name(TypeId t) {
  unsigned i = unsigned(t);
  return i < unsigned(kTypeCount) ? kTypeNames[i] : "?";
}

const char* value_type_name(const Value& v) {
  // A datatype! value is named by the type it carries in dtype, so the datatype integer! gives
  // "integer!" and not "datatype!".
  return v.type == TypeId::Datatype ? type_name(v.dtype) : type_name(v.type);
}

Value make_tuple(const uint8_t* bytes, int n) {
  Value v = make_none();
  v.type = TypeId::Tuple;
  // The count is clamped before the copy, so 0 becomes 1 and 12 becomes 10, and only that many
  // bytes are read from `bytes`.
  n = std::clamp(n, 1, 10);
  std::memcpy(v.bytes, bytes, size_t(n));
  // Below four components, byte 3 is set to 255. A 3-component tuple therefore always carries 255
  // there, and unused bytes stay zero from make_none.
  if (n < 4) v.bytes[3] = 255;
  v.count = uint8_t(n);
  return v;
}

Value make_tuple4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  uint8_t t[4] = {a, b, c, d};
  // A d of 255 gives 3 components, any other d gives 4, and byte 3 ends up holding d either way.
  Value v = make_tuple(t, d == 255 ? 3 : 4);
  v.bytes[3] = d;
  return v;
}

Value make_time(int64_t secs, int64_t ns) {
  // Carries whole seconds out of ns so that ns lands in 0..999,999,999. For example, ns =
  // 2,500,000,000 gives carry 2 and ns 500,000,000, while ns = -1 gives carry 0, then ns
  // 999,999,999 with carry -1, so secs drops by one.
  if (ns < 0 || ns >= 1000000000) {
    int64_t carry = ns / 1000000000;
    ns -= carry * 1000000000;
    if (ns < 0) { ns += 1000000000; carry--; }
    secs += carry;
  }
  Value v = make_none();
  v.type = TypeId::Time;
  v.time.secs = secs;
  v.aux = uint32_t(ns);
  return v;
}

Value make_date(int64_t day, bool has_time, int64_t secs, int64_t ns, int zone) {
  Value v = make_none();
  v.type = TypeId::Date;
  v.date.day = day;
  // Without a time, secs, ns and zone stay zero and count stays 0, which date_has_time reads as
  // "no time".
  if (has_time) {
    if (ns < 0 || ns >= 1000000000) {
      int64_t carry = ns / 1000000000;
      ns -= carry * 1000000000;
      if (ns < 0) { ns += 1000000000; carry--; }
      secs += carry;
    }
    v.date.secs = secs;
    v.aux = uint32_t(ns);
    v.small = int16_t(zone);
    v.count = 1;
  }
  return v;
}

Value make_word(TypeId t, Sym sym, Context* binding) {
  Value v = make_none();
  v.type = t;
  v.word.sym = sym;
  v.word.ctx = binding;
  return v;
}

Value make_word(TypeId t, std::string_view spelling) { return make_word(t, intern(spelling)); }

Value make_string(std::string_view text, TypeId t) {
  // Capacity is one byte beyond the text, so even empty text gets a series with room.
  Series* s = series_make(SeriesKind::Text, int64_t(text.size()) + 1);
  series_append_bytes(s, text.data(), int64_t(text.size()));
  return make_series(t, s, 0);
}

Value make_binary(const void* bytes, size_t n) {
  // Capacity is at least 1, so an empty binary still gets a series.
  Series* s = series_make(SeriesKind::Bytes, std::max<int64_t>(int64_t(n), 1));
  series_append_bytes(s, bytes, int64_t(n));
  return make_series(TypeId::Binary, s, 0);
}

Value make_block(int64_t capacity, TypeId t) {
  return make_series(t, series_make(SeriesKind::Values, capacity), 0);
}

Value make_image(int64_t w, int64_t h) {
  Value v = make_none();
  v.type = TypeId::Image;
  v.img = image_new(w, h);
  return v;
}

}  // namespace nv
