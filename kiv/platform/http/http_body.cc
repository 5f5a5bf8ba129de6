/*
 * Keeps a request body as a list of non-empty segments, each knowing its offset in the whole, and
 * copies byte ranges out of it. Both ways of appending grow the list and the total size together,
 * so the segments stay sorted and without gaps. Reading relies on that to find its first segment
 * by binary search.
 */
#include "kiv/platform/http/http_body.h"

#include <algorithm>
#include <cstring>

namespace kiv {

const uint8_t* SegmentedBody::Segment::data() const {
  return bytes ? bytes->data() : reinterpret_cast<const uint8_t*>(text.data());
}

size_t SegmentedBody::Segment::length() const { return bytes ? bytes->size() : text.size(); }

void SegmentedBody::append(std::string text) {
  if (text.empty()) return;
  Segment s;
  s.text = std::move(text);
  s.start = size_;
  size_ += s.length();
  segments_.push_back(std::move(s));
}

void SegmentedBody::append(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  if (!bytes || bytes->empty()) return;
  Segment s;
  s.bytes = std::move(bytes);
  s.start = size_;
  size_ += s.length();
  segments_.push_back(std::move(s));
}

size_t SegmentedBody::read(uint64_t offset, uint8_t* out, size_t length) const {
  // The first segment that ends after `offset`.
  auto it =
      std::upper_bound(segments_.begin(), segments_.end(), offset,
                       [](uint64_t off, const Segment& s) { return off < s.start + s.length(); });
  size_t copied = 0;
  for (; it != segments_.end() && copied < length; ++it) {
    // Only the first segment can be entered midway: with segments of 3 and 5 bytes, reading 4 from
    // offset 2 copies 1 byte, then 3.
    uint64_t within = offset + copied - it->start;
    size_t n = std::min<uint64_t>(it->length() - within, length - copied);
    std::memcpy(out + copied, it->data() + within, n);
    copied += n;
  }
  return copied;
}

std::vector<uint8_t> readWholeBody(const HttpBody& body) {
  std::vector<uint8_t> all(body.size());
  size_t done = 0;
  while (done < all.size()) {
    size_t n = body.read(done, all.data() + done, all.size() - done);
    // Without this a body that delivers less than its size would loop forever.
    if (n == 0) break;
    done += n;
  }
  all.resize(done);
  return all;
}

}  // namespace kiv
