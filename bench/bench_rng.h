// A small deterministic generator (xorshift64) for the C++ benchmarks, so
// that every run works on the same input.
#pragma once
#include <cstdint>

struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  int below(int n) { return int(next() % uint64_t(n)); }
};
