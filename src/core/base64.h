// Base-64 encoding and decoding of byte strings.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace nv {

std::string base64_encode(std::string_view in);
// Skips every character outside the alphabet; never fails.
std::string base64_decode(std::string_view in);

}  // namespace nv
