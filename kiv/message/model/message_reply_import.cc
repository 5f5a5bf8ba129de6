/*
 * Stores the messages and users of a reply through their models' create-or-update calls, and hands
 * back a message record that the caller can adopt as its own.
 */
#include "kiv/message/model/message_reply_import.h"

#include "kiv/message/model/message_model.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"
#include "kiv/user/model/user_model.h"

namespace kiv {

std::shared_ptr<KivMessageModel> importSyncedMessagesAndUsers(Store& store,
                                                              const nlohmann::json& reply) {
  std::shared_ptr<KivMessageModel> last;
  if (const nlohmann::json* messages = json::arrayAt(reply, "messages")) {
    for (const auto& message : *messages) {
      auto record = KivMessageModel::kivCreateOrUpdateInStore(store, message);
      if (!record) continue;
      record->setSyncState(KivSyncState::synced);
      // Each imported message replaces the one before, so of three entries whose third does not
      // import, the second is answered.
      last = std::move(record);
    }
  }
  if (const nlohmann::json* users = json::arrayAt(reply, "users")) {
    for (const auto& user : *users) KivUserModel::kivCreateOrUpdateInStore(store, user);
  }
  return last;
}

}  // namespace kiv
