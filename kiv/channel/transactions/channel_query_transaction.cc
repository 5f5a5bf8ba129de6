/*
 * Expresses one list of channels twice from the same types, membership filter and tags: as a store
 * condition for the rows shown locally, and as the parameters of the "channel.query" call that
 * loads more of them. A page's answer is written to the store by processResult and read back from
 * there by queryFromStore, so the two sides meet only in the store. Each condition group is
 * optional, and a group with nothing to test drops out of the AND.
 */
#include "kiv/channel/transactions/channel_query_transaction.h"

#include "kiv/channel/model/channel.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/transactions/channel_object_transaction.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/network/coordinator/network_request.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"

namespace kiv {
namespace {

// Gives one condition per value, in the container's order; the callers decide whether to join them
// with OR or to negate each one. An empty container gives an empty vector, so callers test for
// that first.
template <class Strings>
std::vector<StorePredicate> containsEach(const char* property, const Strings& values) {
  std::vector<StorePredicate> conditions;
  for (const auto& value : values) {
    conditions.push_back(StorePredicate::containsCaseInsensitive(property, value));
  }
  return conditions;
}

}  // namespace

KivChannelQueryTransaction::KivChannelQueryTransaction(KivChannelQueryFilter filter,
                                                       std::vector<std::string> includingTags,
                                                       std::vector<std::string> excludingTags)
    : KivChannelQueryTransaction({KivChannel::valueForChannelType(KivChannelType::standard)},
                                 filter, std::move(includingTags), std::move(excludingTags)) {}

// Sorting the tags here makes the request independent of the order the caller gave: {"b", "a"} and
// {"a", "b"} both send ["a", "b"].
KivChannelQueryTransaction::KivChannelQueryTransaction(std::set<std::string> types,
                                                       KivChannelQueryFilter filter,
                                                       std::vector<std::string> includingTags,
                                                       std::vector<std::string> excludingTags)
    : types_(std::move(types)),
      filter_(filter),
      includingTags_(KivChannelModel::sortArrayOfStrings(std::move(includingTags))),
      excludingTags_(KivChannelModel::sortArrayOfStrings(std::move(excludingTags))) {}

std::optional<StorePredicate> KivChannelQueryTransaction::generatePredicateStringFromPredicates(
    const std::vector<std::optional<StorePredicate>>& predicates) {
  std::vector<StorePredicate> present;
  for (const auto& p : predicates) {
    if (p) present.push_back(*p);
  }
  if (present.empty()) return std::nullopt;
  // A lone condition is returned as it is, with no AND around it. For types {"standard"}, filter
  // all and no tags, the type group alone becomes the whole predicate.
  if (present.size() == 1) return present.front();
  return StorePredicate::and_(std::move(present));
}

std::optional<StorePredicate> KivChannelQueryTransaction::predicateForFilter(
    KivChannelQueryFilter filter) {
  switch (filter) {
    case KivChannelQueryFilter::member:
      return StorePredicate::equal("currentUserMembership", StoreValue("member"));
    case KivChannelQueryFilter::notMember:
      // Every value but "member" passes, so channels with "none" and with "banned" are both
      // listed.
      return StorePredicate::notEqual("currentUserMembership", StoreValue("member"));
    default:
      return std::nullopt;
  }
}

std::optional<StorePredicate> KivChannelQueryTransaction::predicateForTypes(
    const std::set<std::string>& types) {
  // Without this check the OR would have no operands; answering none lets the type test be left
  // out altogether.
  if (types.empty()) return std::nullopt;
  return StorePredicate::or_(containsEach("type", types));
}

std::optional<StorePredicate> KivChannelQueryTransaction::predicateForIncludeTags(
    const std::vector<std::string>& tags) {
  if (tags.empty()) return std::nullopt;
  return StorePredicate::or_(containsEach("tags", tags));
}

std::optional<StorePredicate> KivChannelQueryTransaction::predicateForExcludeTags(
    const std::vector<std::string>& tags) {
  if (tags.empty()) return std::nullopt;
  // NOT over a channel without tags is true: the store's contains is false for none.
  std::vector<StorePredicate> conditions;
  // Each tag is negated on its own and the results are ANDed, so one hit is enough to drop a
  // channel: excluding "x" and "b" drops a channel tagged only "b".
  for (auto& contains : containsEach("tags", tags)) {
    conditions.push_back(StorePredicate::not_(std::move(contains)));
  }
  return StorePredicate::and_(std::move(conditions));
}

std::optional<StorePredicate> KivChannelQueryTransaction::predicate() const {
  return generatePredicateStringFromPredicates(
      {predicateForTypes(types_), predicateForFilter(filter_),
       predicateForIncludeTags(includingTags_), predicateForExcludeTags(excludingTags_)});
}

StoreResults KivChannelQueryTransaction::queryFromStore(Store& store) {
  StoreResults channels = store.objects<KivChannelModel>();
  if (!channels.isValid()) return channels;
  if (auto condition = predicate()) channels = channels.where(std::move(*condition));
  return channels.sorted("lastActivity", false);
}

std::shared_ptr<KivNetworkRequest> KivChannelQueryTransaction::requestForPageType(
    KivPageType pageType) {
  nlohmann::json params = nlohmann::json::object();
  if (!includingTags_.empty()) params["tags"] = includingTags_;
  if (!excludingTags_.empty()) params["excludeTags"] = excludingTags_;
  // The filter is sent even when it is "all", while an empty tag list leaves its key out of the
  // call.
  params["filter"] = KivChannel::valueForChannelQueryFilter(filter_);
  params["types"] =
      types_.empty()
          ? nlohmann::json::array({KivChannel::valueForChannelType(KivChannelType::standard)})
          : nlohmann::json(types_);
  // A page type that pageOptions has no options for sends the call without an "options" key.
  if (auto options = pageOptions(pageType, {{"last", kPageLimit}})) {
    params["options"] = std::move(*options);
  }
  return KivNetworkRequest::requestWithEndpoint("channel.query", std::move(params));
}

void KivChannelQueryTransaction::processResult(const nlohmann::json& result, KivPageType,
                                               Store& store) {
  // The tokens are taken before the results are looked at, so an answer without a "results" array
  // still updates the paging.
  readPagingOf(result);
  const nlohmann::json* results = json::arrayAt(result, "results");
  if (!results) return;
  kivTransactionWithBlock(store, [&] {
    for (const auto& item : *results) {
      // Unlike a single answer, a list item without its channel is skipped whole.
      if (json::objectAt(item, "channel")) {
        KivChannelObjectTransaction::importChannelItem(store, item);
      }
    }
  });
}

}  // namespace kiv
