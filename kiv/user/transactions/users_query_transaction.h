/*
 * Holds the keyword and sort order that define one user list, fixed at construction. The store
 * query, the request for each page and the import of its reply all belong to this one object, so a
 * list with another keyword or order needs a new transaction.
 */
#ifndef KIV_USER_TRANSACTIONS_USERS_QUERY_TRANSACTION_H_
#define KIV_USER_TRANSACTIONS_USERS_QUERY_TRANSACTION_H_

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/live_data/token_paged_transaction.h"
#include "kiv/user/user_sort_type.h"

namespace kiv {

// All users, or those whose display name contains a keyword (case-insensitively), in
// one order, page by page with the service's paging tokens.
class KivUsersQueryTransaction : public KivTokenPagedTransaction {
 public:
  KivUsersQueryTransaction(std::optional<std::string> keyword, KivUserSortType sortBy)
      : keyword_(std::move(keyword)), sortBy_(sortBy) {}

  static std::string valueForSortType(KivUserSortType sortType);

  std::string endpoint() const { return "user.query"; }
  // The part of the request that is the same for each page; requestForPageType() adds the paging
  // options.
  nlohmann::json params() const;
  // No keyword and "" mean the same: no "search" is sent and no filter is applied.
  bool isAllUsers() const { return !keyword_ || keyword_->empty(); }
  const std::optional<std::string>& keyword() const { return keyword_; }
  KivUserSortType sortBy() const { return sortBy_; }

  StoreResults queryFromStore(Store& store) override;
  std::shared_ptr<KivNetworkRequest> requestForPageType(KivPageType pageType) override;
  void processResult(const nlohmann::json& result, KivPageType pageType, Store& store) override;

 private:
  std::optional<std::string> keyword_;
  KivUserSortType sortBy_;
};

}  // namespace kiv

#endif  // KIV_USER_TRANSACTIONS_USERS_QUERY_TRANSACTION_H_
