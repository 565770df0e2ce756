// STUB: replaced by the molder.
#include "syntax/mold.h"
#include "core/series.h"
namespace nv {
void mold_value(std::string& out, const Value& v, bool) { out += "?"; }
std::string mold_text(const Value& v) { std::string s; mold_value(s, v, true); return s; }
std::string form_text(const Value& v) { std::string s; mold_value(s, v, false); return s; }
Value to_text_value(const Value& v, bool m) { return make_string(m ? mold_text(v) : form_text(v)); }
}  // namespace nv
