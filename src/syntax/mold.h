// Molding (source text a scanner reads back) and forming (plain text).
#pragma once
#include <string>
#include "core/value.h"

namespace nv {

// Appends the molded (mold=true) or formed text of v to out.
void mold_value(std::string& out, const Value& v, bool mold);
std::string mold_text(const Value& v);
std::string form_text(const Value& v);
// A new string! of the molded or formed value.
Value to_text_value(const Value& v, bool mold);

}  // namespace nv
