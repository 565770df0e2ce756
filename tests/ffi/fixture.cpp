// A small C library for the foreign-function tests: each function shows one
// way arguments, results and structs cross between NUVIK and C. Built as a
// shared library by tests/CMakeLists.txt; the script tests find it through
// NUVIK_FFI_FIXTURE.
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {

// ---- strings and pointers -----------------------------------------------------

// The same pointer back: the interpreter copies the text.
const char* fx_echo(const char* s) { return s; }

int fx_is_null(const void* p) { return p == nullptr; }

// Writes "ok" into a caller's buffer of `size` bytes (an output buffer).
int fx_write_ok(char* buf, int size) {
  if (size < 3) return 0;
  std::memcpy(buf, "ok", 3);
  return 2;
}

// A handle: heap memory the script only carries around (its address is
// above 4 GiB on x86-64, so it survives only at pointer width).
void* fx_new_handle(int value) {
  int* p = static_cast<int*>(std::malloc(sizeof(int)));
  *p = value;
  return p;
}
int fx_handle_value(const void* h) { return *static_cast<const int*>(h); }
void fx_free_handle(void* h) { std::free(h); }

long fx_long_twice(long n) { return n * 2; }

// ---- numbers --------------------------------------------------------------------

double fx_half(double x) { return x / 2; }

// A one-byte C bool.
bool fx_is_even(int n) { return n % 2 == 0; }

unsigned char fx_first_byte(const char* s) { return static_cast<unsigned char>(s[0]); }

int fx_sum16(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11,
             int a12, int a13, int a14, int a15, int a16) {
  return a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11 + a12 + a13 + a14 + a15 + a16;
}

// The 17th argument weighs 1000, so a lost or stale one shows.
int fx_sum17(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11,
             int a12, int a13, int a14, int a15, int a16, int a17) {
  return a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11 + a12 + a13 + a14 + a15 + a16 + 1000 * a17;
}

// ---- pairs and structs ----------------------------------------------------------

struct FxPoint { int32_t x, y; };

// A pair by value, both ways.
FxPoint fx_swap(FxPoint p) { return FxPoint{p.y, p.x}; }

// Mixed fields as a C compiler lays them out: c at 0, i at 4, d at 8, s at
// 16; 24 bytes.
struct FxMixed { char c; int i; double d; const char* s; };

void fx_fill_mixed(FxMixed* m) {
  m->c = 'q';
  m->i = 42;
  m->d = 2.5;
  m->s = "from C";
}

// Byte k of a buffer (to read packed offsets from C's side).
int fx_byte_at(const unsigned char* p, int k) { return p[k]; }

// The sum of the fields of a struct laid out packed as the script sees
// [c [char] i [int] d [double]]: i at offset 1, d at 5.
double fx_packed_sum(const unsigned char* p) {
  int i;
  double d;
  std::memcpy(&i, p + 1, sizeof i);
  std::memcpy(&d, p + 5, sizeof d);
  return p[0] + i + d;
}

// Two points and an int: 20 bytes.
struct FxOuter { FxPoint a, b; int z; };
void fx_fill_outer(FxOuter* o) {
  o->a = FxPoint{1, 2};
  o->b = FxPoint{3, 4};
  o->z = 5;
}

// A record in static storage, changed and returned by each call.
struct FxRec { int id; int count; };
const FxRec* fx_static_rec(int id) {
  static FxRec rec{0, 0};
  rec.id = id;
  rec.count++;
  return &rec;
}

// A named record: C sets the string field.
struct FxNamed { const char* name; int id; };
void fx_name_it(FxNamed* n, int id) {
  n->name = "fixture";
  n->id = id;
}
const char* fx_name_of(const FxNamed* n) { return n->name; }

}  // extern "C"
