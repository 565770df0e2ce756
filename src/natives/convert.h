// Conversions between datatypes: the routines behind `to`, the to-X natives
// and the datatype-driven half of `make`.
//
// Conversions are permissive: an unsupported combination gives the target's
// neutral value or the argument unchanged. The few errors they raise:
// "invalid-arg" for text without a leading integer and for blocks that hold
// no date, "out-of-range" for numbers a 64-bit integer cannot hold (NaN,
// infinities, 1e300 ...) and for tuple blocks of more than 10 values.
#pragma once
#include <cstdint>
#include "core/value.h"

namespace nv {

// `to type spec` for a datatype target.
Value convert_to(TypeId target, const Value& spec);

// The nearest integer (halves away from zero) / the integer toward zero of a
// double; NaN, infinities and values beyond 64 bits raise "out-of-range".
int64_t nearest_integer(double d);
int64_t truncated_integer(double d);

// The number a block element stands for in pairs and times: an integer, a
// decimal by nearest, a char's code, anything else 0.
int64_t element_number(const Value& v);

// The decimal integer at the start of text: leading white space and a sign
// allowed, reading stops at the first non-digit, and values beyond 64 bits
// saturate as strtoll does. False when no digit was read.
bool read_integer_prefix(std::string_view text, int64_t& out, size_t* used = nullptr);

// A tuple of n components (at most 10), padded with zeros to three; a fourth
// component of 255 in a four-component tuple makes it a three-component one.
Value tuple_from_bytes(const uint8_t* bytes, int n);

// `to image!` of a face object is rendered by the face renderer, which the
// view layer installs. Without one, the face is answered unchanged.
using FaceRenderer = Value (*)(const Value& face);
void set_face_renderer(FaceRenderer fn);

}  // namespace nv
