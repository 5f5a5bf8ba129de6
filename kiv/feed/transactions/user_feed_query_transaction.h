#ifndef KIV_FEED_TRANSACTIONS_USER_FEED_QUERY_TRANSACTION_H_
#define KIV_FEED_TRANSACTIONS_USER_FEED_QUERY_TRANSACTION_H_

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "kiv/live_data/token_paged_transaction.h"

namespace kiv {

// The order of a feed, by creation time.
enum class KivFeedSortType : uint64_t {
  lastCreated = 0,   // newest first
  firstCreated = 1,  // oldest first
};

// The feed of one user ("user-feed.query"), page by page with the service's paging
// tokens. A stored post belongs to the feed its target names: targetType "user" and
// targetId the user; every page retargets the posts it carries to this feed, so a
// post belongs to the last feed whose page stored it.
class KivUserFeedQueryTransaction : public KivTokenPagedTransaction {
 public:
  KivUserFeedQueryTransaction(std::string userId, KivFeedSortType sortBy)
      : userId_(std::move(userId)), sortBy_(sortBy) {}

  // "firstCreated" for firstCreated; "lastCreated" for any other value.
  static std::string valueForSortType(KivFeedSortType sortType);

  std::string endpoint() const { return "user-feed.query"; }
  nlohmann::json params() const;
  const std::string& userId() const { return userId_; }
  KivFeedSortType sortBy() const { return sortBy_; }

  // The feed's stored posts by createdAt: newest first for lastCreated, oldest first
  // for any other value.
  StoreResults queryFromStore(Store& store) override;
  std::shared_ptr<KivNetworkRequest> requestForPageType(KivPageType pageType) override;
  // One write: a first page replaces the feed's stored posts with its own (posts the
  // page carries keep their records, the others leave the feed's store); every page
  // retargets and imports its "posts" and stores its "users".
  void processResult(const nlohmann::json& result, KivPageType pageType, Store& store) override;

 private:
  std::string userId_;
  KivFeedSortType sortBy_;
};

}  // namespace kiv

#endif  // KIV_FEED_TRANSACTIONS_USER_FEED_QUERY_TRANSACTION_H_
