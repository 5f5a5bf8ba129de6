#ifndef KIV_CHANNEL_TRANSACTIONS_CHANNEL_SEARCH_TRANSACTIONS_H_
#define KIV_CHANNEL_TRANSACTIONS_CHANNEL_SEARCH_TRANSACTIONS_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/live_data/collection_transaction_protocol.h"

namespace kiv {

// A channel search by display name. The service offers no such call, so the list is
// local only: the stored channels whose display name contains the name, any case (all
// stored channels for none or ""), newest activity first. It never asks for a page.
class KivChannelSearchTransaction : public KivCollectionTransactionProtocol {
 public:
  explicit KivChannelSearchTransaction(std::optional<std::string> displayName)
      : displayName_(std::move(displayName)) {}

  const std::optional<std::string>& displayName() const { return displayName_; }
  void setDisplayName(std::optional<std::string> name) { displayName_ = std::move(name); }

  StoreResults queryFromStore(Store& store) override;
  std::shared_ptr<KivNetworkRequest> requestForPageType(KivPageType) override { return nullptr; }
  void processResult(const nlohmann::json&, KivPageType, Store&) override {}
  bool hasNext() override { return false; }
  bool hasPrevious() override { return false; }

 private:
  std::optional<std::string> displayName_;
};

// Suggested channels. The service offers no such call and the library has no rule for
// choosing them, so the list works but stays empty; it never asks for a page.
class KivChannelSuggestionTransaction : public KivCollectionTransactionProtocol {
 public:
  StoreResults queryFromStore(Store& store) override;
  std::shared_ptr<KivNetworkRequest> requestForPageType(KivPageType) override { return nullptr; }
  void processResult(const nlohmann::json&, KivPageType, Store&) override {}
  bool hasNext() override { return false; }
  bool hasPrevious() override { return false; }
};

}  // namespace kiv

#endif  // KIV_CHANNEL_TRANSACTIONS_CHANNEL_SEARCH_TRANSACTIONS_H_
