// Scanner and molder throughput: generates a few megabytes of typical NUVIK
// source in memory (words, set-words, numbers, strings, blocks, dates, times,
// paths, comments), then times load_text over it and mold_text over the
// loaded block, best of several runs, and prints MB/s for each.
//
//   bench_scanmold [megabytes]      (default 8)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "core/error.h"
#include "core/gc.h"
#include "core/series.h"
#include "core/symbols.h"
#include "syntax/mold.h"
#include "syntax/scan.h"
#include "bench_rng.h"

namespace {


// Words, set-words and paths all draw from this table; kWordCount follows its size, so entries can
// be added without other changes.
const char* const kWords[] = {
  "print", "append", "foreach", "either", "length?", "copy", "insert", "parse", "value",
  "result", "item", "count", "make", "object!", "func", "if", "while", "repeat", "index",
  "data", "name", "total", "buffer", "rejoin", "form", "mold", "none", "true", "skip", "tail"};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Appends one token chosen by r.below(20). Cases 0–4 (a quarter of tokens) give words, 5–6
// set-words, 7–9 integers, 10 decimals, 11–12 strings, 13 dates, 14 times, 15 paths, 16–17 blocks
// or parens, 18 tuples, and 19 files; a new case needs the modulus widened.
void put_token(std::string& out, Rng& r, int depth) {
  char buf[64];
  switch (r.below(20)) {
    case 0: case 1: case 2: case 3: case 4:
      out += kWords[r.below(kWordCount)];
      break;
    case 5: case 6:
      out += kWords[r.below(kWordCount)];
      out += ':';
      break;
    case 7: case 8: case 9:
      // below(100000) gives 0..99999, so integers run from -1000 to 98999.
      std::snprintf(buf, sizeof buf, "%d", r.below(100000) - 1000);
      out += buf;
      break;
    case 10:
      // %02d keeps two fraction digits, e.g. 7 and 5 give "7.05".
      std::snprintf(buf, sizeof buf, "%d.%02d", r.below(1000), r.below(100));
      out += buf;
      break;
    case 11: case 12: {
      out += '"';
      int n = 3 + r.below(20);
      for (int i = 0; i < n; i++) out += char('a' + r.below(26));
      // One string in four ends with the ^/ escape.
      if (r.below(4) == 0) out += "^/";
      out += '"';
      break;
    }
    case 13:
      // Days stop at 28 so every day and month pair is valid; years run 1950 to 2049.
      std::snprintf(buf, sizeof buf, "%d-%s-%d", 1 + r.below(28), kMonths[r.below(12)], 1950 + r.below(100));
      out += buf;
      if (r.below(2)) {
        std::snprintf(buf, sizeof buf, "/%d:%02d:%02d", r.below(24), r.below(60), r.below(60));
        out += buf;
      }
      break;
    case 14:
      std::snprintf(buf, sizeof buf, "%d:%02d:%02d", r.below(24), r.below(60), r.below(60));
      out += buf;
      break;
    case 15:
      out += kWords[r.below(kWordCount)];
      out += '/';
      out += kWords[r.below(kWordCount)];
      if (r.below(2)) { out += '/'; out += std::to_string(1 + r.below(9)); }
      break;
    case 16: case 17:
      // Nesting stops at depth 6, where a would-be block becomes the word none, which bounds the
      // recursion.
      if (depth < 6) {
        // One nested group in four is a paren.
        bool paren = r.below(4) == 0;
        out += paren ? '(' : '[';
        int n = 1 + r.below(8);
        for (int i = 0; i < n; i++) {
          if (i) out += ' ';
          put_token(out, r, depth + 1);
        }
        out += paren ? ')' : ']';
      } else {
        out += "none";
      }
      break;
    case 18:
      std::snprintf(buf, sizeof buf, "%d.%d.%d", r.below(256), r.below(256), r.below(256));
      out += buf;
      break;
    default:
      out += "%file-";
      out += std::to_string(r.below(1000));
      out += ".txt";
      break;
  }
}

// Stops once the text reaches at least `bytes`, so the last token or comment may overshoot;
// reserve leaves 256 bytes of slack for that. A fresh Rng makes every call produce the same text.
std::string make_source(size_t bytes) {
  Rng r;
  std::string out = "NUVIK [title: \"bench\"]\n";
  out.reserve(bytes + 256);
  int line = 0;
  while (out.size() < bytes) {
    put_token(out, r, 0);
    // Every eighth token ends a line, and one such line in five gets a trailing comment.
    if (++line % 8 == 0) {
      if (r.below(5) == 0) out += " ; a comment on this line";
      out += '\n';
    } else {
      out += ' ';
    }
  }
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  nv::symbols_init();
  nv::set_stack_limit_here(size_t(4) << 20);
  double mb = argc > 1 ? std::atof(argv[1]) : 8.0;
  // Zero, negative or non-numeric arguments (atof returns 0 for these) fall back to 8 MB.
  if (mb <= 0) mb = 8.0;
  std::string source = make_source(size_t(mb * 1024 * 1024));
  const double source_mb = double(source.size()) / (1024.0 * 1024.0);
  const int runs = 5;

  double best_scan = 1e9, best_mold = 1e9;
  size_t molded_bytes = 0;
  int64_t values = 0;
  for (int i = 0; i < runs; i++) {
    auto t0 = std::chrono::steady_clock::now();
    nv::Value block = nv::load_text(source);
    best_scan = std::min(best_scan, seconds_since(t0));
    // The top-level count is the same each run, since the source never changes.
    values = nv::remaining(block);

    t0 = std::chrono::steady_clock::now();
    std::string text = nv::mold_text(block);
    best_mold = std::min(best_mold, seconds_since(t0));
    molded_bytes = text.size();
    // Collecting between runs keeps each load from running on a heap filled by earlier runs.
    nv::gc_collect();   // nothing is rooted: frees this run's values
  }
  // The mold rate uses the bytes written, not the source size, so the two MB/s figures are over
  // different amounts of text.
  const double molded_mb = double(molded_bytes) / (1024.0 * 1024.0);
  std::printf("source: %.2f MB, %lld top-level values\n", source_mb, static_cast<long long>(values));
  std::printf("load_text: %8.1f MB/s  (%.3f s best of %d)\n", source_mb / best_scan, best_scan, runs);
  std::printf("mold_text: %8.1f MB/s  (%.3f s best of %d, %.2f MB written)\n", molded_mb / best_mold,
              best_mold, runs, molded_mb);
  return 0;
}
