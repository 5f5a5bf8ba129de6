#include "kiv/feed/transactions/user_feed_query_transaction.h"

#include "kiv/feed/model/post_model.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/network/coordinator/network_request.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"
#include "kiv/user/model/user_model.h"

namespace kiv {
namespace {

constexpr const char* kUserTarget = "user";

}  // namespace

std::string KivUserFeedQueryTransaction::valueForSortType(KivFeedSortType sortType) {
  return sortType == KivFeedSortType::firstCreated ? "firstCreated" : "lastCreated";
}

nlohmann::json KivUserFeedQueryTransaction::params() const {
  return {{"userId", userId_}, {"sortBy", valueForSortType(sortBy_)}};
}

StoreResults KivUserFeedQueryTransaction::queryFromStore(Store& store) {
  // The user id is a bound value of the predicate, never text of the query.
  return store.objects<KivPostModel>()
      .where(StorePredicate::equal("targetId", userId_) &&
             StorePredicate::equal("targetType", kUserTarget))
      .sorted("createdAt", sortBy_ == KivFeedSortType::firstCreated);
}

std::shared_ptr<KivNetworkRequest> KivUserFeedQueryTransaction::requestForPageType(
    KivPageType pageType) {
  nlohmann::json page = params();
  if (auto options = pageOptions(pageType, {{"limit", kPageLimit}})) {
    page["options"] = std::move(*options);
  }
  return KivNetworkRequest::requestWithEndpoint(endpoint(), std::move(page));
}

void KivUserFeedQueryTransaction::processResult(const nlohmann::json& result, KivPageType pageType,
                                                Store& store) {
  readPagingOf(result);
  const nlohmann::json* posts = json::arrayAt(result, "posts");
  const nlohmann::json* users = json::arrayAt(result, "users");
  if (!posts) return;

  kivTransactionWithBlock(store, [&] {
    if (pageType == KivPageType::first) {
      // Posts of this feed that the page does not carry leave it. Those it carries are
      // imported below rather than deleted and made anew: views of them that the app
      // holds (and a reactor's post) stay valid, and the list sees modifications, not
      // every row removed and inserted again.
      std::vector<StoreValue> carried;
      for (const auto& post : *posts) {
        if (auto postId = json::stringAt(post, "postId")) carried.emplace_back(*postId);
      }
      store.deleteObjects(
          store.objects<KivPostModel>().where(StorePredicate::equal("targetId", userId_) &&
                                              StorePredicate::equal("targetType", kUserTarget) &&
                                              !StorePredicate::in("postId", std::move(carried))));
    }
    for (const auto& post : *posts) {
      if (!post.is_object()) continue;
      nlohmann::json copy = post;
      copy["targetType"] = kUserTarget;
      copy["targetId"] = userId_;
      KivPostModel::kivCreateOrUpdateInStore(store, copy);
    }
    if (users) {
      for (const auto& user : *users) KivUserModel::kivCreateOrUpdateInStore(store, user);
    }
  });
}

}  // namespace kiv
