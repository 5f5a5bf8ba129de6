#ifndef KIV_MESSAGE_MODEL_REACTION_REFERENCE_TYPE_H_
#define KIV_MESSAGE_MODEL_REACTION_REFERENCE_TYPE_H_

#include <cstdint>
#include <optional>
#include <string>

namespace kiv {

// What a reaction is attached to. Message reactions and post reactions share it.
enum class KivReactionReferenceType : int64_t {
  message = 0,
  post = 1,
};

// The wire string: "post" for post, "message" for any other value.
inline std::string kivReactionReferenceTypeValue(KivReactionReferenceType type) {
  return type == KivReactionReferenceType::post ? "post" : "message";
}

// The reference type a wire string names: post for exactly "post", message for any
// other string and for none.
inline KivReactionReferenceType kivReactionReferenceTypeForValue(
    const std::optional<std::string>& value) {
  return value && *value == "post" ? KivReactionReferenceType::post
                                   : KivReactionReferenceType::message;
}

}  // namespace kiv

#endif  // KIV_MESSAGE_MODEL_REACTION_REFERENCE_TYPE_H_
