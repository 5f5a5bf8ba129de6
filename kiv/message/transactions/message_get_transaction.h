#ifndef KIV_MESSAGE_TRANSACTIONS_MESSAGE_GET_TRANSACTION_H_
#define KIV_MESSAGE_TRANSACTIONS_MESSAGE_GET_TRANSACTION_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/live_data/object_transaction_protocol.h"

namespace kiv {

// The base of the operations that yield one message as a live object: each kind names
// its socket call. The reply's first "messages" entry is stored with its sender (the
// first "users" entry) in one write; its sync state is left as it was. A reply without
// a message writes nothing, not even the user. Without a message id no request is made,
// and the live object reports 800110 with nothing sent.
class KivMessageObjectTransaction : public KivObjectTransactionProtocol {
 public:
  explicit KivMessageObjectTransaction(std::optional<std::string> messageId)
      : messageId_(std::move(messageId)) {}

  const std::optional<std::string>& messageId() const { return messageId_; }
  void setMessageId(std::optional<std::string> messageId) { messageId_ = std::move(messageId); }

  virtual std::string endpoint() const = 0;
  // {"messageId": id}, or {} without one.
  virtual nlohmann::json params() const;

  std::shared_ptr<KivNetworkRequest> request() override;
  std::shared_ptr<KivStoreModel> processResult(const nlohmann::json& result, Store& store) override;

 protected:
  bool hasMessageId() const { return messageId_ && !messageId_->empty(); }

 private:
  std::optional<std::string> messageId_;
};

// One message by id ("message.get", {"messageIds": [id]}); the stored message shows at
// once.
class KivMessageGetTransaction : public KivMessageObjectTransaction {
 public:
  using KivMessageObjectTransaction::KivMessageObjectTransaction;

  std::string endpoint() const override { return "message.get"; }
  nlohmann::json params() const override;
  std::shared_ptr<KivStoreModel> preprocessWithStore(Store& store) override;
};

}  // namespace kiv

#endif  // KIV_MESSAGE_TRANSACTIONS_MESSAGE_GET_TRANSACTION_H_
