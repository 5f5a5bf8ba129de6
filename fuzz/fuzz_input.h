#ifndef KIV_FUZZ_FUZZ_INPUT_H_
#define KIV_FUZZ_FUZZ_INPUT_H_

// Splits one fuzz input into the pieces a target needs, front to back. Every read is
// bounded by what is left, so any input makes some pieces (possibly empty ones).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::fuzz {

// A failed property of a target: printed and aborted on, so the fuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}
#define KIV_FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::kiv::fuzz::fail(#condition " at " __FILE__))

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, std::size_t size) : data_(data, size) {}

  std::size_t remaining() const { return data_.size(); }
  uint8_t byte() {
    if (data_.empty()) return 0;
    uint8_t b = data_[0];
    data_ = data_.subspan(1);
    return b;
  }
  // A piece whose length is the next byte (so at most 255 bytes).
  std::string_view shortText() { return text(byte()); }
  std::string_view text(std::size_t count) {
    count = std::min(count, data_.size());
    std::string_view out(reinterpret_cast<const char*>(data_.data()), count);
    data_ = data_.subspan(count);
    return out;
  }
  std::span<const uint8_t> rest() {
    auto out = data_;
    data_ = {};
    return out;
  }
  std::string_view restText() { return text(data_.size()); }

 private:
  std::span<const uint8_t> data_;
};

inline std::string_view asText(const uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace kiv::fuzz

#endif  // KIV_FUZZ_FUZZ_INPUT_H_
