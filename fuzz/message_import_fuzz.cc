// The message import: messages of message lists, look-ups, the local echo's answer and
// server events, with their hash flag. The import never sets the delivery state: each
// caller does.

#include "fuzz/record_import.h"
#include "kiv/message/model/message_model.h"

using kiv::KivMessageModel;

// Each message is imported with its earlier delivery state remembered, then its lists, JSON values
// and flag are read to show that they survive odd input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return kiv::fuzz::importRecords(
      data, size,
      [](kiv::Store& store, const nlohmann::json& dictionary, std::optional<kiv::Error>* error) {
        // Copied out before the import, which may update this very record.
        std::optional<kiv::KivSyncState> stateBefore;
        if (auto id = kiv::json::stringAt(dictionary, "messageId")) {
          if (auto stored = store.objectForPrimaryKey<KivMessageModel>(kiv::StoreValue(*id))) {
            stateBefore = stored->syncState();
          }
        }
        auto message = kiv::fuzz::withReason(
            KivMessageModel::kivCreateOrUpdateInStore(store, dictionary, error), *error);
        if (message) {
          // A message new to the store must show default_, and a known one the state it had,
          // whatever the dictionary says.
          KIV_FUZZ_CHECK(message->syncState() == stateBefore.value_or(kiv::KivSyncState::default_));
        }
        return message;
      },
      [](kiv::Store&, KivMessageModel& message, const nlohmann::json& dictionary) {
        KIV_FUZZ_CHECK(message.messageId() == kiv::json::stringAt(dictionary, "messageId"));
        const int32_t cached = message.cachedIsFlagByMe();
        // The cached answer may only be -1, 0 or 1, even straight after an import.
        KIV_FUZZ_CHECK(cached >= -1 && cached <= 1);
        (void)message.dataValue();
        (void)message.reactionsValue();
        (void)KivMessageModel::convertStringToArray(message.tags().value_or(""));
        (void)KivMessageModel::convertStringToArray(message.myReactions().value_or(""));
        // The flag may be absent. When present, only the call matters here, so its answer is
        // dropped.
        if (auto flag = message.hashFlag()) (void)flag->mayContain(message.userId());
      });
}
