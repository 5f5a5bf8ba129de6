#ifndef KIV_USER_TRANSACTIONS_USER_GET_TRANSACTION_H_
#define KIV_USER_TRANSACTIONS_USER_GET_TRANSACTION_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "kiv/live_data/object_transaction_protocol.h"

namespace kiv {

// One user by id: shows the stored record at once, then "user.get" refreshes it.
class KivUserGetTransaction : public KivObjectTransactionProtocol {
 public:
  explicit KivUserGetTransaction(std::string userId) : userId_(std::move(userId)) {}

  const std::string& userId() const { return userId_; }
  std::string endpoint() const { return "user.get"; }
  nlohmann::json params() const { return {{"userIds", {userId_}}}; }

  std::shared_ptr<KivNetworkRequest> request() override;
  std::shared_ptr<KivStoreModel> preprocessWithStore(Store& store) override;
  // Imports the first of the reply's "results"; none when there is none.
  std::shared_ptr<KivStoreModel> processResult(const nlohmann::json& result, Store& store) override;

 private:
  std::string userId_;
};

}  // namespace kiv

#endif  // KIV_USER_TRANSACTIONS_USER_GET_TRANSACTION_H_
