#ifndef KIV_CHANNEL_CHANNEL_QUERY_H_
#define KIV_CHANNEL_CHANNEL_QUERY_H_

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kiv/channel/model/channel_types.h"
#include "kiv/live_data/model_protocol.h"

namespace kiv {

class KivClient;
class KivCollection;

// The parameter holders from which the app builds typed channel lists
// (KivChannelQueryBuilder). Tags are tag strings; `types` holds KivChannelType wire
// strings ("standard", "conversation", ...).
struct KivStandardChannelQueryBuilder {
  // (The parameters are named apart from the members: apps compile with -Wshadow.)
  explicit KivStandardChannelQueryBuilder(KivChannelQueryFilter queryFilter,
                                          std::vector<std::string> tagsIncluded = {},
                                          std::vector<std::string> tagsExcluded = {})
      : filter(queryFilter),
        includingTags(std::move(tagsIncluded)),
        excludingTags(std::move(tagsExcluded)) {}
  KivChannelQueryFilter filter;
  std::vector<std::string> includingTags;
  std::vector<std::string> excludingTags;
};

struct KivBroadcastChannelQueryBuilder : KivStandardChannelQueryBuilder {
  using KivStandardChannelQueryBuilder::KivStandardChannelQueryBuilder;
};

// Private channels and conversations are listed for members only: no filter.
struct KivPrivateChannelQueryBuilder {
  explicit KivPrivateChannelQueryBuilder(std::vector<std::string> tagsIncluded = {},
                                         std::vector<std::string> tagsExcluded = {})
      : includingTags(std::move(tagsIncluded)), excludingTags(std::move(tagsExcluded)) {}
  std::vector<std::string> includingTags;
  std::vector<std::string> excludingTags;
};

struct KivConversationChannelQueryBuilder : KivPrivateChannelQueryBuilder {
  using KivPrivateChannelQueryBuilder::KivPrivateChannelQueryBuilder;
};

struct KivByTypesChannelQueryBuilder {
  KivByTypesChannelQueryBuilder(std::set<std::string> channelTypes,
                                KivChannelQueryFilter queryFilter,
                                std::vector<std::string> tagsIncluded = {},
                                std::vector<std::string> tagsExcluded = {})
      : types(std::move(channelTypes)),
        filter(queryFilter),
        includingTags(std::move(tagsIncluded)),
        excludingTags(std::move(tagsExcluded)) {}
  std::set<std::string> types;
  KivChannelQueryFilter filter;
  std::vector<std::string> includingTags;
  std::vector<std::string> excludingTags;
};

// The values of one typed channel list. query() makes a new, independent live list of
// them on every call; changing a value later changes only lists made afterwards. The
// query does not keep its client alive; every list it made keeps the query alive.
class KivChannelQuery : public std::enable_shared_from_this<KivChannelQuery> {
 public:
  KivChannelQuery() = default;
  virtual ~KivChannelQuery() = default;

  // Stored channel -> KivChannel with the query's client; holds the query.
  KivModelTransformer channelTransformer();
  std::shared_ptr<KivCollection> query();

  std::shared_ptr<KivClient> client() const { return client_.lock(); }
  void setClient(std::weak_ptr<KivClient> client) { client_ = std::move(client); }
  const std::set<std::string>& types() const { return types_; }
  void setTypes(std::set<std::string> types) { types_ = std::move(types); }
  KivChannelQueryFilter filter() const { return filter_; }
  void setFilter(KivChannelQueryFilter filter) { filter_ = filter; }
  const std::vector<std::string>& includingTags() const { return includingTags_; }
  void setIncludingTags(std::vector<std::string> tags) { includingTags_ = std::move(tags); }
  const std::vector<std::string>& excludingTags() const { return excludingTags_; }
  void setExcludingTags(std::vector<std::string> tags) { excludingTags_ = std::move(tags); }

 protected:
  void setValues(const std::shared_ptr<KivClient>& client, std::set<std::string> types,
                 KivChannelQueryFilter filter, std::vector<std::string> includingTags,
                 std::vector<std::string> excludingTags);

 private:
  std::weak_ptr<KivClient> client_;
  std::set<std::string> types_;
  KivChannelQueryFilter filter_ = KivChannelQueryFilter::all;
  std::vector<std::string> includingTags_;
  std::vector<std::string> excludingTags_;
};

// One kind of query, made from its kind of builder.
template <class Query, class Builder>
class KivChannelQueryKind : public KivChannelQuery {
 public:
  static std::shared_ptr<Query> makeWithBuilder(const Builder& builder,
                                                const std::shared_ptr<KivClient>& client) {
    return std::make_shared<Query>(builder, client);
  }
};

// Standard channels, with the builder's filter and tags.
class KivStandardChannelQuery
    : public KivChannelQueryKind<KivStandardChannelQuery, KivStandardChannelQueryBuilder> {
 public:
  KivStandardChannelQuery(const KivStandardChannelQueryBuilder& builder,
                          const std::shared_ptr<KivClient>& client);
};

// Broadcast channels, with the builder's filter and tags.
class KivBroadcastChannelQuery
    : public KivChannelQueryKind<KivBroadcastChannelQuery, KivBroadcastChannelQueryBuilder> {
 public:
  KivBroadcastChannelQuery(const KivBroadcastChannelQueryBuilder& builder,
                           const std::shared_ptr<KivClient>& client);
};

// Private channels the user is a member of, with the builder's tags.
class KivPrivateChannelQuery
    : public KivChannelQueryKind<KivPrivateChannelQuery, KivPrivateChannelQueryBuilder> {
 public:
  KivPrivateChannelQuery(const KivPrivateChannelQueryBuilder& builder,
                         const std::shared_ptr<KivClient>& client);
};

// Conversations the user is a member of, with the builder's tags.
class KivConversationChannelQuery
    : public KivChannelQueryKind<KivConversationChannelQuery, KivConversationChannelQueryBuilder> {
 public:
  KivConversationChannelQuery(const KivConversationChannelQueryBuilder& builder,
                              const std::shared_ptr<KivClient>& client);
};

// The builder's types (none: every type locally, "standard" asked of the service),
// filter and tags.
class KivByTypesChannelQuery
    : public KivChannelQueryKind<KivByTypesChannelQuery, KivByTypesChannelQueryBuilder> {
 public:
  KivByTypesChannelQuery(const KivByTypesChannelQueryBuilder& builder,
                         const std::shared_ptr<KivClient>& client);
};

}  // namespace kiv

#endif  // KIV_CHANNEL_CHANNEL_QUERY_H_
