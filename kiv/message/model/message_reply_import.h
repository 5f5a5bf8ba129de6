#ifndef KIV_MESSAGE_MODEL_MESSAGE_REPLY_IMPORT_H_
#define KIV_MESSAGE_MODEL_MESSAGE_REPLY_IMPORT_H_

#include <memory>
#include <nlohmann/json.hpp>

namespace kiv {

class KivMessageModel;
class Store;

// Imports a service reply's "messages", in order, each marked synced, and then its
// "users", inside the caller's write of `store`. A missing list counts as empty; an
// entry that does not import is skipped. Answers the last message stored, or none.
std::shared_ptr<KivMessageModel> importSyncedMessagesAndUsers(Store& store,
                                                              const nlohmann::json& reply);

}  // namespace kiv

#endif  // KIV_MESSAGE_MODEL_MESSAGE_REPLY_IMPORT_H_
