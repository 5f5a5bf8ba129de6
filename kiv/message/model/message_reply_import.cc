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
      last = std::move(record);
    }
  }
  if (const nlohmann::json* users = json::arrayAt(reply, "users")) {
    for (const auto& user : *users) KivUserModel::kivCreateOrUpdateInStore(store, user);
  }
  return last;
}

std::vector<std::shared_ptr<KivMessageModel>> importAskedMessages(
    Store& store, const nlohmann::json& reply, const std::set<std::string>& messageIds) {
  std::vector<std::shared_ptr<KivMessageModel>> imported;
  const nlohmann::json* messages = json::arrayAt(reply, "messages");
  if (!messages) return imported;
  for (const auto& message : *messages) {
    auto id = json::stringAt(message, "messageId");
    if (!id || !messageIds.count(*id)) continue;
    auto record = KivMessageModel::kivCreateOrUpdateInStore(store, message);
    if (!record) continue;
    record->setSyncState(KivSyncState::synced);
    imported.push_back(std::move(record));
  }
  if (imported.empty()) return imported;
  if (const nlohmann::json* users = json::arrayAt(reply, "users")) {
    for (const auto& user : *users) KivUserModel::kivCreateOrUpdateInStore(store, user);
  }
  return imported;
}

}  // namespace kiv
