// A message list's reply: its "messages", each marked synced, then its "users".

#include "fuzz/record_import.h"
#include "kiv/message/model/message_model.h"
#include "kiv/message/model/message_reply_import.h"

using kiv::KivMessageModel;

// Unlike the plain message import, which leaves the delivery state alone, this path must set it,
// and the check holds the returned message to that.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return kiv::fuzz::importRecords(
      data, size,
      [](kiv::Store& store, const nlohmann::json& reply, std::optional<kiv::Error>*) {
        // A reply that yields no message needs no reason, so withReason is not used.
        return kiv::importSyncedMessagesAndUsers(store, reply);
      },
      [](kiv::Store&, KivMessageModel& message, const nlohmann::json&) {
        KIV_FUZZ_CHECK(message.syncState() == kiv::KivSyncState::synced);
      });
}
