/*
 * Describes one list of a channel's messages twice from the same fields: as a store query for what
 * is shown, and as a "message.query" request for what is fetched. Each filter becomes an optional
 * condition, predicate() joins them, and queryFromStore sorts what matches. A reply goes into the
 * store rather than to the list, while its paging tokens are kept for the requests of later pages.
 */
#include "kiv/message/transactions/message_query_transaction.h"

#include "kiv/channel/transactions/channel_query_transaction.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/model/message_model.h"
#include "kiv/message/model/message_reply_import.h"
#include "kiv/network/coordinator/network_request.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"

namespace kiv {

// Sorting makes the order the caller gave irrelevant: tags {"b", "a"} and {"a", "b"} yield the
// same predicate and the same request.
KivMessageQueryTransaction::KivMessageQueryTransaction(std::string channelId,
                                                       std::vector<std::string> includingTags,
                                                       std::vector<std::string> excludingTags,
                                                       bool filterByParentId,
                                                       std::optional<std::string> parentId,
                                                       bool reverse)
    : channelId_(std::move(channelId)),
      includingTags_(KivMessageModel::sortArrayOfStrings(std::move(includingTags))),
      excludingTags_(KivMessageModel::sortArrayOfStrings(std::move(excludingTags))),
      filterByParentId_(filterByParentId),
      parentId_(std::move(parentId)),
      reverse_(reverse) {}

// Messages and channels keep their tags in one stored form, so the channel list's
// conditions serve both.
std::optional<StorePredicate> KivMessageQueryTransaction::generatePredicateStringFromPredicates(
    const std::vector<std::optional<StorePredicate>>& predicates) {
  return KivChannelQueryTransaction::generatePredicateStringFromPredicates(predicates);
}

std::optional<StorePredicate> KivMessageQueryTransaction::predicateForIncludeTags(
    const std::vector<std::string>& tags) {
  return KivChannelQueryTransaction::predicateForIncludeTags(tags);
}

std::optional<StorePredicate> KivMessageQueryTransaction::predicateForExcludeTags(
    const std::vector<std::string>& tags) {
  return KivChannelQueryTransaction::predicateForExcludeTags(tags);
}

std::optional<StorePredicate> KivMessageQueryTransaction::predicateForFilterByParentId(
    bool filterByParentId, const std::optional<std::string>& parentId) {
  if (!filterByParentId) return std::nullopt;
  // An empty string counts as a given parent id and is compared as such; only a missing one
  // selects the messages without a parent.
  if (parentId) return StorePredicate::equal("parentId", StoreValue(*parentId));
  return StorePredicate::isNull("parentId");
}

StorePredicate KivMessageQueryTransaction::predicate() const {
  // The dereference relies on the channel condition, which is built even for an empty channel id,
  // so the AND has at least one part.
  return *generatePredicateStringFromPredicates(
      {StorePredicate::equal("channelId", StoreValue(channelId_)),
       predicateForIncludeTags(includingTags_), predicateForExcludeTags(excludingTags_),
       predicateForFilterByParentId(filterByParentId_, parentId_)});
}

StoreResults KivMessageQueryTransaction::queryFromStore(Store& store) {
  StoreResults messages = store.objects<KivMessageModel>();
  if (!messages.isValid()) return messages;
  // The service's creation time, then (for equal times) the channel's segment and the
  // id, all in the list's own direction: a newest-first list shows the newer of two
  // messages stamped in one millisecond first.
  const bool ascending = !reverse_;
  // Two messages created at 1000 in segments 4 and 5 show as 4, 5, or as 5, 4 when reversed.
  return messages.where(predicate())
      .sorted(std::vector<StoreSortDescriptor>{
          {"createdAt", ascending}, {"channelSegment", ascending}, {"messageId", ascending}});
}

std::shared_ptr<KivNetworkRequest> KivMessageQueryTransaction::requestForPageType(
    KivPageType pageType) {
  nlohmann::json params = nlohmann::json::object();
  // An empty channel id is left out here, although the store predicate still compares with it.
  if (!channelId_.empty()) params["channelId"] = channelId_;
  if (!includingTags_.empty()) params["tags"] = includingTags_;
  if (!excludingTags_.empty()) params["excludeTags"] = excludingTags_;
  // Sent even when false, unlike the optional keys around it.
  params["filterByParentId"] = filterByParentId_;
  if (parentId_) params["parentId"] = *parentId_;
  const nlohmann::json firstPage = {{reverse_ ? "last" : "first", kPageLimit}};
  if (auto options = pageOptions(pageType, firstPage)) params["options"] = std::move(*options);
  return KivNetworkRequest::requestWithEndpoint("message.query", std::move(params));
}

void KivMessageQueryTransaction::processResult(const nlohmann::json& result, KivPageType,
                                               Store& store) {
  // Read before the early return, so that a page with neither messages nor users still updates the
  // paging.
  readPagingOf(result);
  if (!json::arrayAt(result, "messages") && !json::arrayAt(result, "users")) return;
  kivTransactionWithBlock(store, [&] { importSyncedMessagesAndUsers(store, result); });
}

}  // namespace kiv
