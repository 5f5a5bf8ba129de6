#ifndef KIV_PLATFORM_HTTP_HTTP_BODY_H_
#define KIV_PLATFORM_HTTP_HTTP_BODY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kiv {

// A request body that is read in chunks while it is sent, so a large file goes out
// from the caller's own bytes instead of a copy. Read from the HTTP thread; a body
// must not change once handed to a request.
class HttpBody {
 public:
  virtual ~HttpBody() = default;
  virtual uint64_t size() const = 0;
  // Copies up to `length` bytes starting at `offset` into `out`; answers how many
  // (0 only at the end).
  virtual size_t read(uint64_t offset, uint8_t* out, size_t length) const = 0;
};

// A body made of segments: owned text and shared byte buffers, sent one after another.
class SegmentedBody : public HttpBody {
 public:
  void append(std::string text);
  // The bytes are kept alive by the body and read in place.
  void append(std::shared_ptr<const std::vector<uint8_t>> bytes);

  uint64_t size() const override { return size_; }
  size_t read(uint64_t offset, uint8_t* out, size_t length) const override;

 private:
  struct Segment {
    std::string text;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    uint64_t start = 0;  // offset of the segment in the whole body
    const uint8_t* data() const;
    size_t length() const;
  };
  std::vector<Segment> segments_;
  uint64_t size_ = 0;
};

// The whole body as one byte string.
std::vector<uint8_t> readWholeBody(const HttpBody& body);

}  // namespace kiv

#endif  // KIV_PLATFORM_HTTP_HTTP_BODY_H_
