// TEMPORARY arithmetic over integers and decimals; replaced by the full kernel.
#include "natives/math.h"
#include "eval/native.h"

namespace nv {

static bool num(const Value& v, double& d) {
  if (v.type == TypeId::Integer) { d = double(v.i); return true; }
  if (v.type == TypeId::Decimal) { d = v.d; return true; }
  return false;
}

static void arith(Value& out, const Value& a, const Value& b, char op, const char* name) {
  if (a.type == TypeId::Integer && b.type == TypeId::Integer) {
    uint64_t x = uint64_t(a.i), y = uint64_t(b.i);
    switch (op) {
      case '+': out = make_integer(int64_t(x + y)); return;
      case '-': out = make_integer(int64_t(x - y)); return;
      case '*': out = make_integer(int64_t(x * y)); return;
      case '/':
        if (b.i == 0) raise_error("divide-by-zero");
        if (b.i == -1) { out = make_integer(int64_t(0 - x)); return; }
        if (a.i % b.i == 0) out = make_integer(a.i / b.i);
        else out = make_decimal(double(a.i) / double(b.i));
        return;
    }
  }
  double x, y;
  if (!num(a, x) || !num(b, y)) raise_error("cannot-use", name, value_type_name(num(a, x) ? b : a));
  switch (op) {
    case '+': out = make_decimal(x + y); return;
    case '-': out = make_decimal(x - y); return;
    case '*': out = make_decimal(x * y); return;
    case '/':
      if (y == 0) raise_error("divide-by-zero");
      out = make_decimal(x / y);
      return;
  }
}

void math_add(Value& out, const Value& a, const Value& b) { arith(out, a, b, '+', "add"); }

static NV_NATIVE(math_add_n) { arith(out, args[0], args[1], '+', "add"); }
static NV_NATIVE(math_subtract) { arith(out, args[0], args[1], '-', "subtract"); }
static NV_NATIVE(math_multiply) { arith(out, args[0], args[1], '*', "multiply"); }
static NV_NATIVE(math_divide) { arith(out, args[0], args[1], '/', "divide"); }

static const NativeRow rows[] = {
    {"add", "value1 value2", math_add_n},
    {"subtract", "value1 value2", math_subtract},
    {"multiply", "value1 value2", math_multiply},
    {"divide", "value1 value2", math_divide},
};
extern const NativeGroup natives_math = {rows, std::size(rows)};

}  // namespace nv
