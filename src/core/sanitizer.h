// Whether the address sanitizer instruments this build. GCC defines
// __SANITIZE_ADDRESS__; clang before version 17 answers only through
// __has_feature, so both are asked (the fuzz build is a clang build).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define NUVIK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NUVIK_ASAN 1
#endif
#endif
#ifndef NUVIK_ASAN
#define NUVIK_ASAN 0
#endif
