/*
 * Builds live users and user lists by pairing a transaction, which supplies the stored records,
 * with the client and a transformer that turns each record into a KivUser. The single user and the
 * lists share that transformer, so their views use the same client.
 */
#include "kiv/user/user_repository.h"

#include "kiv/live_data/collection.h"
#include "kiv/live_data/object.h"
#include "kiv/user/model/user.h"
#include "kiv/user/model/user_model.h"
#include "kiv/user/transactions/user_get_transaction.h"
#include "kiv/user/transactions/users_query_transaction.h"

namespace kiv {

std::shared_ptr<KivUserRepository> KivUserRepository::initWithClient(
    std::shared_ptr<KivClient> client) {
  return std::make_shared<KivUserRepository>(SharedOnlyKey<KivUserRepository>(), std::move(client));
}

KivModelTransformer KivUserRepository::userTransformer() {
  // The lists and objects keep the repository, as the channel and message lists do.
  return [self = shared_from_this()](
             const std::shared_ptr<KivStoreModel>& record) -> std::shared_ptr<KivModelProtocol> {
    // The cast gives null for a null record or one of another type, and the transformer then
    // answers no view instead of a wrong one.
    auto user = std::dynamic_pointer_cast<KivUserModel>(record);
    if (!user) return nullptr;
    return KivUser::initWithModel(std::move(user), self->client_);
  };
}

std::shared_ptr<KivObject> KivUserRepository::userForId(const std::string& userId) {
  return KivObject::initWithTransaction(std::make_shared<KivUserGetTransaction>(userId), client_,
                                        userTransformer());
}

std::shared_ptr<KivCollection> KivUserRepository::searchUser(
    const std::optional<std::string>& keyword, KivUserSortType sortBy) {
  return KivCollection::initWithTransaction(
      std::make_shared<KivUsersQueryTransaction>(keyword, sortBy), client_, userTransformer());
}

std::shared_ptr<KivCollection> KivUserRepository::getAllUsersSortedBy(KivUserSortType sortBy) {
  // No keyword means no name filter, so the full list is a search that differs only in its order.
  return searchUser(std::nullopt, sortBy);
}

}  // namespace kiv
