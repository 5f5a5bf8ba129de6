// The post import: posts of feeds and of the post creator's answers.

#include "fuzz/record_import.h"
#include "kiv/feed/model/post_model.h"

// A refused post must give an error, and an accepted one must carry both of its ids.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return kiv::fuzz::importRecords(
      data, size,
      [](kiv::Store& store, const nlohmann::json& dictionary, std::optional<kiv::Error>* error) {
        // The import fills error while its record is being made; withReason holds it by reference
        // and so sees the final value.
        return kiv::fuzz::withReason(
            kiv::KivPostModel::kivCreateOrUpdateInStore(store, dictionary, error), *error);
      },
      [](kiv::Store&, kiv::KivPostModel& post, const nlohmann::json&) {
        KIV_FUZZ_CHECK(!post.postId().empty() && !post.postedUserId().empty());
        (void)kiv::KivPostModel::convertStringToArray(post.myReactions().value_or(""));
      });
}
