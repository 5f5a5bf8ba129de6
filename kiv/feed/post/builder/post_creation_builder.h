#ifndef KIV_FEED_POST_BUILDER_POST_CREATION_BUILDER_H_
#define KIV_FEED_POST_BUILDER_POST_CREATION_BUILDER_H_

#include <optional>
#include <string>

namespace kiv {

// What a new post holds: its text and, for a post on another user's feed, its target.
// A plain value; the target is sent only when both of its parts are set, and a post
// sent without one lands in its author's own feed.
class KivPostCreationBuilder {
 public:
  KivPostCreationBuilder() = default;

  const std::string& text() const { return text_; }
  void setText(std::string text) { text_ = std::move(text); }
  const std::optional<std::string>& targetId() const { return targetId_; }
  void setTargetId(std::optional<std::string> targetId) { targetId_ = std::move(targetId); }
  const std::optional<std::string>& targetType() const { return targetType_; }
  void setTargetType(std::optional<std::string> targetType) { targetType_ = std::move(targetType); }

 private:
  std::string text_;
  std::optional<std::string> targetId_;
  std::optional<std::string> targetType_;
};

}  // namespace kiv

#endif  // KIV_FEED_POST_BUILDER_POST_CREATION_BUILDER_H_
