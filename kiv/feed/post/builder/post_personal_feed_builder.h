#ifndef KIV_FEED_POST_BUILDER_POST_PERSONAL_FEED_BUILDER_H_
#define KIV_FEED_POST_BUILDER_POST_PERSONAL_FEED_BUILDER_H_

#include <string>

#include "kiv/feed/post/builder/post_creation_builder.h"

namespace kiv {

// A post on the author's own feed: text and no target.
class KivPostPersonalFeedBuilder : public KivPostCreationBuilder {
 public:
  explicit KivPostPersonalFeedBuilder(std::string text) { setText(std::move(text)); }
};

}  // namespace kiv

#endif  // KIV_FEED_POST_BUILDER_POST_PERSONAL_FEED_BUILDER_H_
