/*
 * Turns the settings of five query builders into one common set of values, from which a live
 * channel collection is made. Each constructor fills the values through setValues(), and query()
 * passes them to a transaction together with the transformer that wraps stored rows as channels.
 * The queries differ only in where the types and the filter come from.
 */
#include "kiv/channel/channel_query.h"

#include "kiv/channel/model/channel.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/channel/transactions/channel_query_transaction.h"
#include "kiv/live_data/collection.h"

namespace kiv {
namespace {

// A set of one, so that a query for a single type takes the same path as one for several.
std::set<std::string> typeOf(KivChannelType type) {
  return {KivChannel::valueForChannelType(type)};
}

}  // namespace

// The client is held weakly and locked again for each record, so a list does not keep it alive;
// once it is gone, channels are still made, with a null client.
KivModelTransformer KivChannelQuery::channelTransformer() {
  // The list keeps its query alive (a query made without a shared owner has none to keep).
  return [self = weak_from_this().lock(), client = client_](
             const std::shared_ptr<KivStoreModel>& record) -> std::shared_ptr<KivModelProtocol> {
    (void)self;
    auto channel = std::dynamic_pointer_cast<KivChannelModel>(record);
    if (!channel) return nullptr;
    return KivChannel::initWithModel(std::move(channel), client.lock());
  };
}

std::shared_ptr<KivCollection> KivChannelQuery::query() {
  return KivCollection::initWithTransaction(
      std::make_shared<KivChannelQueryTransaction>(types_, filter_, includingTags_, excludingTags_),
      client(), channelTransformer());
}

// The constructors must call this before query() is used, since query() reads nothing but these
// fields.
void KivChannelQuery::setValues(const std::shared_ptr<KivClient>& client,
                                std::set<std::string> types, KivChannelQueryFilter filter,
                                std::vector<std::string> includingTags,
                                std::vector<std::string> excludingTags) {
  client_ = client;
  types_ = std::move(types);
  filter_ = filter;
  includingTags_ = std::move(includingTags);
  excludingTags_ = std::move(excludingTags);
}

KivStandardChannelQuery::KivStandardChannelQuery(const KivStandardChannelQueryBuilder& builder,
                                                 const std::shared_ptr<KivClient>& client) {
  setValues(client, typeOf(KivChannelType::standard), builder.filter, builder.includingTags,
            builder.excludingTags);
}

KivBroadcastChannelQuery::KivBroadcastChannelQuery(const KivBroadcastChannelQueryBuilder& builder,
                                                   const std::shared_ptr<KivClient>& client) {
  setValues(client, typeOf(KivChannelType::broadcast), builder.filter, builder.includingTags,
            builder.excludingTags);
}

KivPrivateChannelQuery::KivPrivateChannelQuery(const KivPrivateChannelQueryBuilder& builder,
                                               const std::shared_ptr<KivClient>& client) {
  // The filter is fixed to member here and not read from the builder; the conversation query does
  // the same.
  setValues(client, typeOf(KivChannelType::private_), KivChannelQueryFilter::member,
            builder.includingTags, builder.excludingTags);
}

KivConversationChannelQuery::KivConversationChannelQuery(
    const KivConversationChannelQueryBuilder& builder, const std::shared_ptr<KivClient>& client) {
  setValues(client, typeOf(KivChannelType::conversation), KivChannelQueryFilter::member,
            builder.includingTags, builder.excludingTags);
}

KivByTypesChannelQuery::KivByTypesChannelQuery(const KivByTypesChannelQueryBuilder& builder,
                                               const std::shared_ptr<KivClient>& client) {
  // The types are the builder's own strings, passed on without typeOf(), so the set may name
  // several types or none.
  setValues(client, builder.types, builder.filter, builder.includingTags, builder.excludingTags);
}

}  // namespace kiv
