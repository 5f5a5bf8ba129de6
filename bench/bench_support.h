#ifndef KIV_BENCH_BENCH_SUPPORT_H_
#define KIV_BENCH_BENCH_SUPPORT_H_

// What the benchmark programs share: the tiny mode that CI runs, and a scratch folder.
//
// With KIV_BENCH_TINY=1 every benchmark runs once on a tiny size, so that a benchmark
// that no longer builds or runs is seen at once (make bench-smoke); its figures mean
// nothing then.

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace kiv::bench {

inline bool tiny() {
  static const bool value = [] {
    const char* v = std::getenv("KIV_BENCH_TINY");
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  return value;
}

// `full` normally, `small` in tiny mode.
inline int64_t size(int64_t full, int64_t small) { return tiny() ? small : full; }

// A scratch folder for the program's files, made once (0700, by mkdtemp).
inline const std::string& scratchDir(const char* program) {
  static const std::string dir = [program] {
    std::string pattern = std::string("/tmp/kiv_") + program + "_XXXXXX";
    char* made = ::mkdtemp(pattern.data());
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

}  // namespace kiv::bench

#endif  // KIV_BENCH_BENCH_SUPPORT_H_
