// Construction and conversion natives: make, to, construct, type?, the to-X
// family, as-string, as-binary, to-hex and the datatype tests. The
// conversions themselves live in convert.cpp; object building in object.cpp.
#include <cstdio>
#include "core/context.h"
#include "core/foreign.h"
#include "core/series.h"
#include "core/symbols.h"
#include "eval/eval.h"
#include "eval/native.h"
#include "media/image.h"
#include "natives/convert.h"
#include "core/date_fields.h"
#include "natives/object.h"
#include "core/port_object.h"
#include "syntax/mold.h"

namespace nv {

// Implements make, to, construct and type?, the as-string and as-binary views, to-hex, the to-X
// conversions and the datatype tests, and lists them in the rows table exported as
// natives_construct. make dispatches on its first argument: an object goes to object_make, a
// series example gives an empty series of its kind, and a datatype goes to make_from_datatype.
// That helper handles some targets itself and hands others to convert_to, bitset_from_spec, the
// time, date and image builders or the foreign-function hooks. Each to-X native is one template
// instantiated per target over convert_to. The tests come from two templates, one comparing the
// type tag and one calling a predicate.
Value bitset_from_spec(const Value& spec);   // natives/bitset.cpp

namespace {

// Initial capacity asked of a series by `make`. The capacity is only a hint
// (series grow on demand), so huge requests are trimmed instead of reserving
// gigabytes up front.
constexpr int64_t kMaxCapacityHint = int64_t(1) << 16;

int64_t capacity_hint(const Value& spec) {
  // A non-integer spec, or one below 1, asks for capacity 1; e.g. make block! 100000 asks for
  // 65536.
  if (spec.type != TypeId::Integer || spec.i < 1) return 1;
  return spec.i < kMaxCapacityHint ? spec.i : kMaxCapacityHint;
}

// make string! / binary! / block! / paren! "example": an empty series of that kind.
Value make_like(const Value& example, const Value& spec) {
  // Only the capacity comes from spec, and the example's content is never copied.
  int64_t cap = capacity_hint(spec);
  switch (example.type) {
    case TypeId::String: return make_series(TypeId::String, series_make(SeriesKind::Text, cap));
    case TypeId::Binary: return make_series(TypeId::Binary, series_make(SeriesKind::Bytes, cap));
    // Block and paren both land here, and the example's type goes to make_block, so a paren
    // example gives a paren.
    default: return make_block(cap, example.type);
  }
}

int64_t checked_add(int64_t a, int64_t b) {
  int64_t r;
  // __builtin_add_overflow returns true when the exact sum does not fit, and the sum then raises
  // OutOfRange instead of wrapping.
  if (__builtin_add_overflow(a, b, &r)) raise_error(ErrorId::OutOfRange);
  return r;
}
int64_t checked_mul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) raise_error(ErrorId::OutOfRange);
  return r;
}

// make time! [h m s ns]: hours, minutes and seconds summed, a fourth value
// giving nanoseconds (its value times 10^9). Totals that overflow raise.
Value make_time_value(const Value& spec) {
  if (spec.type == TypeId::Time) return spec;
  // A non-block, or a block with fewer than three values, gives zero time rather than an error.
  if (spec.type != TypeId::Block || remaining(spec) < 3) return make_time(0, 0);
  const Value* e = value_at(spec);
  // Each part goes through element_number, so decimals round and non-numbers count as 0; e.g. [1 2
  // 3] gives 3600 + 120 + 3 = 3723 seconds.
  int64_t secs = checked_add(checked_add(checked_mul(element_number(e[0]), 3600), checked_mul(element_number(e[1]), 60)),
                             element_number(e[2]));
  int64_t ns = 0;
  if (remaining(spec) > 3) {
    const Value& f = e[3];
    // A decimal fourth value is scaled before rounding, so 0.5 gives 500000000 ns; an integer 2
    // gives 2000000000, later carried into secs.
    if (f.type == TypeId::Decimal) ns = nearest_integer(f.d * double(kNanosPerSecond));
    else ns = checked_mul(element_number(f), kNanosPerSecond);
  }
  // Carry whole seconds out of ns here, so make_time's carry cannot overflow.
  secs = checked_add(secs, ns / kNanosPerSecond);
  // The remainder keeps the sign of ns; e.g. a fourth value of -1.5 gives secs -1 and ns
  // -500000000.
  return make_time(secs, ns % kNanosPerSecond);
}

Value make_date_value(const Value& spec) {
  switch (spec.type) {
    case TypeId::Date: return spec;
    case TypeId::Block: case TypeId::Paren: {
      Value d;
      // date_from_block decides whether the block is valid, and a false answer raises InvalidArg
      // naming date.
      if (!date_from_block(spec, d)) raise_error(ErrorId::InvalidArg, "date");
      return d;
    }
    // Any spec other than a date or a block gives the date built from all-zero arguments.
    default: return make_date(0, false, 0, 0, 0);
  }
}

// make image!: a size (pair, or an integer for a square), or a block of the
// size, an optional fill colour and an optional transparency byte.
Value make_image_value(const Value& spec) {
  switch (spec.type) {
    case TypeId::Pair: return make_image(spec.pair.x, spec.pair.y);
    // An integer n gives an n by n image.
    case TypeId::Integer: return make_image(spec.i, spec.i);
    case TypeId::Image: return spec;
    case TypeId::Block: break;
    default: return make_image(1, 1);
  }
  int64_t n = remaining(spec);
  const Value* e = value_at(spec);
  int64_t w = 1, h = 1;
  // A missing or non-size first value leaves the image 1x1, and a fill colour is still applied.
  if (n > 0 && e[0].type == TypeId::Pair) { w = e[0].pair.x; h = e[0].pair.y; }
  else if (n > 0 && e[0].type == TypeId::Integer) { w = h = e[0].i; }
  Value img = make_image(w, h);
  bool fill = false;
  uint8_t rgb[3] = {0, 0, 0}, alpha = 0;
  // The tuple's first three bytes are the colour, and a fourth byte, when the count shows one, is
  // the alpha.
  if (n > 1 && e[1].type == TypeId::Tuple) {
    fill = true;
    for (int k = 0; k < 3; k++) rgb[k] = e[1].bytes[k];
    if (e[1].count >= 4) alpha = e[1].bytes[3];
  }
  // An integer third value overrides any alpha from the tuple and keeps only its low byte; e.g.
  // 300 gives 44.
  if (n > 2 && e[2].type == TypeId::Integer) {
    fill = true;
    alpha = uint8_t(e[2].i);
  }
  // With no tuple or integer after the size, the pixels stay as make_image left them. A fill
  // writes every four-byte pixel as the colour bytes followed by alpha.
  if (fill) {
    std::vector<uint8_t>& px = img.img->pixels;
    // k + 3 < size stops before a trailing partial pixel, so writes stay inside the buffer.
    for (size_t k = 0; k + 3 < px.size(); k += 4) {
      px[k] = rgb[0]; px[k + 1] = rgb[1]; px[k + 2] = rgb[2]; px[k + 3] = alpha;
    }
  }
  return img;
}

// make routine! and make struct! are the ffi layer's (core/foreign.h); a
// program without it keeps the checks of the arguments' form.
Value make_routine(const Value& spec, const Value& library, const Value& name) {
  // An installed hook takes the whole request, and the checks below run only when no hook is set.
  if (g_foreign.make_routine) return g_foreign.make_routine(spec, library, name);
  if (library.type != TypeId::Library) raise_error(ErrorId::InvalidArg, "library!");
  if (spec.type != TypeId::Block) raise_error(ErrorId::InvalidArg, "routine!");
  // Arguments of the right form still end in a NativeNotImplemented error.
  raise_error(ErrorId::NativeNotImplemented, "routine!");
}
Value make_struct(const Value& spec, const Value& init) {
  if (g_foreign.make_struct) return g_foreign.make_struct(spec, init);
  if (spec.type != TypeId::Block) raise_error(ErrorId::InvalidArg, "struct!");
  raise_error(ErrorId::NativeNotImplemented, "struct!");
}

// make with a datatype. The evaluator gathers the slots per datatype:
// function! spec body, routine! spec library name, struct! spec value.
Value make_from_datatype(const Value& type, const Value& spec, Value* args, int nargs) {
  switch (type.dtype) {
    // Integer and decimal keep a spec of their own type, and give zero for any other spec instead
    // of converting it.
    case TypeId::Integer: return spec.type == TypeId::Integer ? spec : make_integer(0);
    case TypeId::Decimal: return spec.type == TypeId::Decimal ? spec : make_decimal(0.0);
    case TypeId::Tuple: case TypeId::Pair: return convert_to(type.dtype, spec);
    case TypeId::String:
      // An integer spec yields an empty string, so make string! 10 gives "" rather than "10".
      if (spec.type == TypeId::Integer) return make_string("");
      return make_string(form_text(spec));
    case TypeId::Binary:
      // A string's bytes are copied into a new binary, and a binary spec is returned as the same
      // value.
      if (spec.type == TypeId::String) { std::string_view t = text_of(spec); return make_binary(t.data(), t.size()); }
      if (spec.type == TypeId::Binary) return spec;
      return make_binary(nullptr, 0);
    case TypeId::Block:
      // An integer is a capacity and a block is returned itself. Anything else is wrapped in a
      // one-value block.
      if (spec.type == TypeId::Integer) return make_block(capacity_hint(spec));
      if (spec.type == TypeId::Block) return spec;
      {
        Value b = make_block(1);
        series_append_value(b.ser.s, spec);
        return b;
      }
    case TypeId::Word: case TypeId::SetWord: case TypeId::GetWord: case TypeId::LitWord: case TypeId::Refinement:
      return convert_to(type.dtype, spec);
    case TypeId::File:
      // A string gives its text as a file, and other values are formed first.
      if (spec.type == TypeId::String) return make_string(text_of(spec), TypeId::File);
      return make_string(form_text(spec), TypeId::File);
    case TypeId::Object: {
      // A non-block spec builds the object from an empty block held in a Rooted.
      Rooted empty(make_block(1));
      return object_make(nullptr, spec.type == TypeId::Block ? spec : empty.v);
    }
    // The third argument slot carries the function body.
    case TypeId::Function: return make_function(spec, arg(args, nargs, 2));
    case TypeId::Time: return make_time_value(spec);
    case TypeId::Date: return make_date_value(spec);
    case TypeId::Image: return make_image_value(spec);
    case TypeId::Bitset: return bitset_from_spec(spec);
    // Slots 2 and 3 carry the library and name for routine!, and slot 2 carries the initial value
    // for struct!.
    case TypeId::Routine: return make_routine(spec, arg(args, nargs, 2), arg(args, nargs, 3));
    case TypeId::Struct: return make_struct(spec, arg(args, nargs, 2));
    // Other datatypes answer the datatype value itself.
    default: return type;
  }
}

}  // namespace

// ---- make, to, construct, type? ------------------------------------------------------

static NV_NATIVE(construct_make) {
  const Value& type = arg(args, nargs, 0);
  const Value& spec = arg(args, nargs, 1);
  switch (type.type) {
    // The object is the prototype, passed with the spec to object_make.
    case TypeId::Object: out = object_make(type.obj, spec); return;
    case TypeId::String: case TypeId::Binary: case TypeId::Block: case TypeId::Paren:
      out = make_like(type, spec);
      return;
    case TypeId::Datatype: out = make_from_datatype(type, spec, args, nargs); return;
    // Any other first argument is returned unchanged.
    default: out = type; return;
  }
}

static NV_NATIVE(construct_to) {
  const Value& type = arg(args, nargs, 0);
  const Value& spec = arg(args, nargs, 1);
  // A first argument that is not a datatype makes to return the spec unchanged.
  out = type.type == TypeId::Datatype ? convert_to(type.dtype, spec) : spec;
}

static NV_NATIVE(construct_construct) {
  const Value& spec = arg(args, nargs, 0);
  Rooted empty(make_block(1));
  // No parent object is passed, and a non-block spec builds from an empty block.
  out = object_make(nullptr, spec.type == TypeId::Block ? spec : empty.v);
}

static NV_NATIVE(construct_type_q) {
  const Value& v = arg(args, nargs, 0);
  // A port object reports port! in place of its value type tag, and every other value reports its
  // own tag.
  out = make_datatype(is_port_object(v) ? TypeId::Port : v.type);
}

// ---- shared series views, to-hex ---------------------------------------------------------

// as-string and as-binary give a value of the other datatype over the same
// series at its head. Text readers go through the series length, never a
// terminator, so a byte series seen as text is never read past its end.
static NV_NATIVE(construct_as_string) {
  const Value& v = arg(args, nargs, 0);
  if (v.type != TypeId::Binary) { out = v; return; }
  // The new value shares the binary's series, so changes through one are seen through the other.
  // Index 0 starts the view at the head even if the argument sat at an offset.
  out = make_series(TypeId::String, v.ser.s, 0);
}

static NV_NATIVE(construct_as_binary) {
  const Value& v = arg(args, nargs, 0);
  if (v.type != TypeId::String) { out = v; return; }
  out = make_series(TypeId::Binary, v.ser.s, 0);
}

static NV_NATIVE(construct_to_hex) {
  const Value& v = arg(args, nargs, 0);
  int64_t n = 0;
  // Integers and char codes are used directly and decimals are rounded; any other value gives 0.
  if (v.type == TypeId::Integer || v.type == TypeId::Char) n = v.i;
  else if (v.type == TypeId::Decimal) n = nearest_integer(v.d);
  char buf[16];
  // Only the low 32 bits are printed as eight uppercase hex digits; e.g. 255 gives 000000FF and -1
  // gives FFFFFFFF.
  std::snprintf(buf, sizeof buf, "%08X", unsigned(uint32_t(n)));
  out = make_string(buf, TypeId::Issue);
}

// ---- the to-X family ---------------------------------------------------------------------

template <TypeId T>
static NV_NATIVE(construct_to_type) { out = convert_to(T, arg(args, nargs, 0)); }

// ---- datatype tests ------------------------------------------------------------------------

template <TypeId T>
static NV_NATIVE(construct_is) { out = make_logic(arg(args, nargs, 0).type == T); }

// Test is a compile-time function pointer, so each predicate below becomes its own native.
template <bool (*Test)(const Value&)>
static NV_NATIVE(construct_test) { out = make_logic(Test(arg(args, nargs, 0))); }

static bool number_test(const Value& v) { return is_number(v.type); }
static bool any_string_test(const Value& v) { return is_text(v.type); }
// Only block and paren count here, while paths are left to any-path?.
static bool any_block_test(const Value& v) { return v.type == TypeId::Block || v.type == TypeId::Paren; }
static bool any_word_test(const Value& v) { return is_any_word(v.type); }
static bool any_path_test(const Value& v) { return is_path(v.type); }
static bool any_function_test(const Value& v) { return is_function(v.type); }
// Natives count as functions, as well as function! values.
static bool function_test(const Value& v) { return v.type == TypeId::Function || v.type == TypeId::Native; }
// The type check runs first, so fn is read only for natives.
static bool op_test(const Value& v) { return v.type == TypeId::Native && v.fn->infix; }
// Image counts as a series here, and path kinds do not.
static bool series_test(const Value& v) {
  switch (v.type) {
    case TypeId::String: case TypeId::Binary: case TypeId::Block: case TypeId::Paren: case TypeId::File:
    case TypeId::Url: case TypeId::Email: case TypeId::Issue: case TypeId::Tag: case TypeId::Image:
      return true;
    default: return false;
  }
}

// Several names share a target: to-hash, to-list, to-map and to-typeset all convert to block.
// hash? and list? test for block, and symbol? tests for word.
static const NativeRow rows[] = {
    {"make", "type spec", construct_make},
    {"to", "type spec", construct_to},
    {"construct", "spec", construct_construct},
    {"type?", "value", construct_type_q},
    {"as-string", "value", construct_as_string},
    {"as-binary", "value", construct_as_binary},
    {"to-hex", "value", construct_to_hex},

    {"to-integer", "value", construct_to_type<TypeId::Integer>},
    {"to-decimal", "value", construct_to_type<TypeId::Decimal>},
    {"to-string", "value", construct_to_type<TypeId::String>},
    {"to-block", "value", construct_to_type<TypeId::Block>},
    {"to-binary", "value", construct_to_type<TypeId::Binary>},
    {"to-char", "value", construct_to_type<TypeId::Char>},
    {"to-logic", "value", construct_to_type<TypeId::Logic>},
    {"to-word", "value", construct_to_type<TypeId::Word>},
    {"to-lit-word", "value", construct_to_type<TypeId::LitWord>},
    {"to-set-word", "value", construct_to_type<TypeId::SetWord>},
    {"to-get-word", "value", construct_to_type<TypeId::GetWord>},
    {"to-refinement", "value", construct_to_type<TypeId::Refinement>},
    {"to-file", "value", construct_to_type<TypeId::File>},
    {"to-tuple", "value", construct_to_type<TypeId::Tuple>},
    {"to-pair", "value", construct_to_type<TypeId::Pair>},
    {"to-hash", "value", construct_to_type<TypeId::Block>},
    {"to-list", "value", construct_to_type<TypeId::Block>},
    {"to-map", "value", construct_to_type<TypeId::Block>},
    {"to-typeset", "value", construct_to_type<TypeId::Block>},
    {"to-path", "value", construct_to_type<TypeId::Path>},
    {"to-set-path", "value", construct_to_type<TypeId::SetPath>},
    {"to-get-path", "value", construct_to_type<TypeId::GetPath>},
    {"to-lit-path", "value", construct_to_type<TypeId::LitPath>},
    {"to-datatype", "value", construct_to_type<TypeId::Datatype>},
    {"to-date", "value", construct_to_type<TypeId::Date>},
    {"to-time", "value", construct_to_type<TypeId::Time>},
    {"to-money", "value", construct_to_type<TypeId::Money>},
    {"to-email", "value", construct_to_type<TypeId::Email>},
    {"to-url", "value", construct_to_type<TypeId::Url>},
    {"to-tag", "value", construct_to_type<TypeId::Tag>},
    {"to-issue", "value", construct_to_type<TypeId::Issue>},
    {"to-object", "value", construct_to_type<TypeId::Object>},
    {"to-paren", "value", construct_to_type<TypeId::Paren>},
    {"to-bitset", "value", construct_to_type<TypeId::Bitset>},

    {"none?", "value", construct_is<TypeId::None>},
    {"logic?", "value", construct_is<TypeId::Logic>},
    {"integer?", "value", construct_is<TypeId::Integer>},
    {"decimal?", "value", construct_is<TypeId::Decimal>},
    {"char?", "value", construct_is<TypeId::Char>},
    {"tuple?", "value", construct_is<TypeId::Tuple>},
    {"pair?", "value", construct_is<TypeId::Pair>},
    {"string?", "value", construct_is<TypeId::String>},
    {"binary?", "value", construct_is<TypeId::Binary>},
    {"block?", "value", construct_is<TypeId::Block>},
    {"paren?", "value", construct_is<TypeId::Paren>},
    {"word?", "value", construct_is<TypeId::Word>},
    {"file?", "value", construct_is<TypeId::File>},
    {"url?", "value", construct_is<TypeId::Url>},
    {"email?", "value", construct_is<TypeId::Email>},
    {"issue?", "value", construct_is<TypeId::Issue>},
    {"tag?", "value", construct_is<TypeId::Tag>},
    {"object?", "value", construct_is<TypeId::Object>},
    {"datatype?", "value", construct_is<TypeId::Datatype>},
    {"error?", "value", construct_is<TypeId::Error>},
    {"time?", "value", construct_is<TypeId::Time>},
    {"date?", "value", construct_is<TypeId::Date>},
    {"money?", "value", construct_is<TypeId::Money>},
    {"image?", "value", construct_is<TypeId::Image>},
    {"vector?", "value", construct_is<TypeId::Vector>},
    {"bitset?", "value", construct_is<TypeId::Bitset>},
    {"unset?", "value", construct_is<TypeId::Unset>},
    {"set-word?", "value", construct_is<TypeId::SetWord>},
    {"get-word?", "value", construct_is<TypeId::GetWord>},
    {"lit-word?", "value", construct_is<TypeId::LitWord>},
    {"refinement?", "value", construct_is<TypeId::Refinement>},
    {"path?", "value", construct_is<TypeId::Path>},
    {"set-path?", "value", construct_is<TypeId::SetPath>},
    {"get-path?", "value", construct_is<TypeId::GetPath>},
    {"lit-path?", "value", construct_is<TypeId::LitPath>},
    {"native?", "value", construct_is<TypeId::Native>},
    {"symbol?", "value", construct_is<TypeId::Word>},
    {"hash?", "value", construct_is<TypeId::Block>},
    {"list?", "value", construct_is<TypeId::Block>},
    {"number?", "value", construct_test<number_test>},
    {"any-string?", "value", construct_test<any_string_test>},
    {"any-block?", "value", construct_test<any_block_test>},
    {"any-word?", "value", construct_test<any_word_test>},
    {"any-path?", "value", construct_test<any_path_test>},
    {"any-function?", "value", construct_test<any_function_test>},
    {"function?", "value", construct_test<function_test>},
    {"op?", "value", construct_test<op_test>},
    {"series?", "value", construct_test<series_test>},
};
extern const NativeGroup natives_construct = {rows, std::size(rows)};

}  // namespace nv
