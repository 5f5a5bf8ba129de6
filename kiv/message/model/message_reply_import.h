#ifndef KIV_MESSAGE_MODEL_MESSAGE_REPLY_IMPORT_H_
#define KIV_MESSAGE_MODEL_MESSAGE_REPLY_IMPORT_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace kiv {

class KivMessageModel;
class Store;

// Imports a service reply's "messages", in order, each marked synced, and then its
// "users", inside the caller's write of `store`. A missing list counts as empty; an
// entry that does not import is skipped. Answers the last message stored, or none.
std::shared_ptr<KivMessageModel> importSyncedMessagesAndUsers(Store& store,
                                                              const nlohmann::json& reply);

// Takes from a look-up's reply only the messages asked for: each element of "messages"
// whose "messageId" is one of `messageIds` is imported and marked synced, and, when one
// was, the reply's "users" with it; whatever else the reply holds is left alone. Inside
// the caller's write of `store`. Answers the records imported.
std::vector<std::shared_ptr<KivMessageModel>> importAskedMessages(
    Store& store, const nlohmann::json& reply, const std::set<std::string>& messageIds);

}  // namespace kiv

#endif  // KIV_MESSAGE_MODEL_MESSAGE_REPLY_IMPORT_H_
