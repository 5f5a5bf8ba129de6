#ifndef KIV_FEED_REACTION_REACTION_H_
#define KIV_FEED_REACTION_REACTION_H_

#include <optional>
#include <string>

#include "kiv/message/model/reaction_reference_type.h"

namespace kiv {

// The base of the reaction views: the mapping between reference types and their wire
// strings.
class KivReaction {
 public:
  virtual ~KivReaction() = default;

  // "post" for post, "message" for any other value.
  static std::string valueForReferenceType(KivReactionReferenceType type) {
    return kivReactionReferenceTypeValue(type);
  }
  // post for exactly "post"; message for any other string and for none.
  static KivReactionReferenceType referenceTypeForValue(const std::optional<std::string>& value) {
    return kivReactionReferenceTypeForValue(value);
  }
};

}  // namespace kiv

#endif  // KIV_FEED_REACTION_REACTION_H_
