// The message reaction import: the reactions of message reaction lists and reactors.

#include "fuzz/record_import.h"
#include "kiv/message/model/message_reaction_model.h"

using kiv::KivMessageReactionModel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return kiv::fuzz::importRecords(
      data, size,
      [](kiv::Store& store, const nlohmann::json& dictionary, std::optional<kiv::Error>* error) {
        return kiv::fuzz::withReason(
            KivMessageReactionModel::kivCreateOrUpdateInStore(store, dictionary, error), *error);
      },
      [](kiv::Store&, KivMessageReactionModel& reaction, const nlohmann::json& dictionary) {
        KIV_FUZZ_CHECK(!reaction._id().empty());
        // The reference, when given as text, names the message.
        if (auto reference = kiv::json::stringAt(dictionary, "referenceId")) {
          KIV_FUZZ_CHECK(reaction.messageId() == reference);
        }
      });
}
