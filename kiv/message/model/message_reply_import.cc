/*
 * Stores the contents of a service reply through one shared pass, messages first and users after
 * them, with an optional set of ids choosing which messages count. The two public functions differ
 * in that filter and in what they answer.
 */
#include "kiv/message/model/message_reply_import.h"

#include "kiv/message/model/message_model.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"
#include "kiv/user/model/user_model.h"

namespace kiv {
namespace {

// The reply's messages (those of `only`, when given) as synced records, and, unless
// none was imported where only some were asked for, its users.
std::vector<std::shared_ptr<KivMessageModel>> importReply(Store& store, const nlohmann::json& reply,
                                                          const std::set<std::string>* only) {
  std::vector<std::shared_ptr<KivMessageModel>> imported;
  if (const nlohmann::json* messages = json::arrayAt(reply, "messages")) {
    for (const auto& message : *messages) {
      if (only) {
        // With "a" alone asked for, a reply holding "a" and "b" imports "a"; an entry whose id
        // cannot be read is skipped before it touches the store.
        auto id = json::stringAt(message, "messageId");
        if (!id || !only->count(*id)) continue;
      }
      auto record = KivMessageModel::kivCreateOrUpdateInStore(store, message);
      if (!record) continue;
      record->setSyncState(KivSyncState::synced);
      imported.push_back(std::move(record));
    }
  }
  // A filtered call that matched nothing leaves the users unstored too; an unfiltered one goes on
  // to them even without messages.
  if (only && imported.empty()) return imported;
  if (const nlohmann::json* users = json::arrayAt(reply, "users")) {
    for (const auto& user : *users) KivUserModel::kivCreateOrUpdateInStore(store, user);
  }
  return imported;
}

}  // namespace

std::shared_ptr<KivMessageModel> importSyncedMessagesAndUsers(Store& store,
                                                              const nlohmann::json& reply) {
  auto imported = importReply(store, reply, nullptr);
  // The last one stored, not the last one listed: when the final entry does not import, the one
  // before it is answered.
  return imported.empty() ? nullptr : imported.back();
}

std::vector<std::shared_ptr<KivMessageModel>> importAskedMessages(
    Store& store, const nlohmann::json& reply, const std::set<std::string>& messageIds) {
  return importReply(store, reply, &messageIds);
}

}  // namespace kiv
