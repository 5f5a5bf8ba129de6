#ifndef KIV_MESSAGE_MODEL_MESSAGE_TYPES_H_
#define KIV_MESSAGE_MODEL_MESSAGE_TYPES_H_

#include <cstdint>

namespace kiv {

// Where a stored message stands in its delivery: as stored by default (a message first
// stored by a single-message look-up), a copy from the service, a local echo whose
// create request has not been answered, or one whose create request failed.
enum class KivSyncState : int64_t {
  default_ = 0,
  synced = 1,
  syncing = 2,
  failed = 3,
};

// The kinds of message. Wire strings "text", "image", "file", "custom"
// (KivMessage::valueForMessageType).
enum class KivMessageType : int64_t {
  text = 0,
  image = 1,
  file = 2,
  custom = 3,
};

// The size words of message media: "small", "medium", "large", "full"
// (KivMessage::valueForMediaSize).
enum class KivMediaSize : int64_t {
  small = 0,
  medium = 1,
  large = 2,
  full = 3,
};

}  // namespace kiv

#endif  // KIV_MESSAGE_MODEL_MESSAGE_TYPES_H_
