/*
 * Pairs one client with a holder of parameters and gives back the matching query object, whose
 * query() then makes the live lists. The factory keeps nothing but the client, so one factory can
 * serve many calls, and each call gives a separate query.
 */
#ifndef KIV_CHANNEL_CHANNEL_QUERY_BUILDER_H_
#define KIV_CHANNEL_CHANNEL_QUERY_BUILDER_H_

#include <memory>

#include "kiv/channel/channel_query.h"

namespace kiv {

// The factory of typed channel lists over one client (KivChannelRepository::
// channelCollection): hand it a builder, then call query() on what it gives.
class KivChannelQueryBuilder {
 public:
  explicit KivChannelQueryBuilder(std::shared_ptr<KivClient> client) : client_(std::move(client)) {}

  // KivConversationChannelQueryBuilder derives from this parameter type, so a conversation builder
  // compiles here too and gives a private channel query: the method called, not the builder's
  // type, picks the kind. standardTypeWithBuilder takes a broadcast builder in the same way.
  std::shared_ptr<KivPrivateChannelQuery> privateTypeWithBuilder(
      const KivPrivateChannelQueryBuilder& builder) const {
    return KivPrivateChannelQuery::makeWithBuilder(builder, client_);
  }
  std::shared_ptr<KivStandardChannelQuery> standardTypeWithBuilder(
      const KivStandardChannelQueryBuilder& builder) const {
    return KivStandardChannelQuery::makeWithBuilder(builder, client_);
  }
  std::shared_ptr<KivByTypesChannelQuery> byTypesWithBuilder(
      const KivByTypesChannelQueryBuilder& builder) const {
    return KivByTypesChannelQuery::makeWithBuilder(builder, client_);
  }
  std::shared_ptr<KivBroadcastChannelQuery> broadcastWithBuilder(
      const KivBroadcastChannelQueryBuilder& builder) const {
    return KivBroadcastChannelQuery::makeWithBuilder(builder, client_);
  }
  std::shared_ptr<KivConversationChannelQuery> conversationWithBuilder(
      const KivConversationChannelQueryBuilder& builder) const {
    return KivConversationChannelQuery::makeWithBuilder(builder, client_);
  }

  const std::shared_ptr<KivClient>& client() const { return client_; }

 private:
  // Held strongly here, while the queries hold it weakly.
  std::shared_ptr<KivClient> client_;
};

}  // namespace kiv

#endif  // KIV_CHANNEL_CHANNEL_QUERY_BUILDER_H_
