#ifndef KIV_FEED_POST_BUILDER_POST_USER_FEED_BUILDER_H_
#define KIV_FEED_POST_BUILDER_POST_USER_FEED_BUILDER_H_

#include <string>

#include "kiv/feed/post/builder/post_creation_builder.h"

namespace kiv {

// A post on a user's feed: text, target type "user" and that user's id.
class KivPostUserFeedBuilder : public KivPostCreationBuilder {
 public:
  KivPostUserFeedBuilder(std::string text, std::string userId) {
    setText(std::move(text));
    setTargetId(std::move(userId));
    setTargetType("user");
  }
};

}  // namespace kiv

#endif  // KIV_FEED_POST_BUILDER_POST_USER_FEED_BUILDER_H_
