#ifndef KIV_USER_USER_REPOSITORY_H_
#define KIV_USER_USER_REPOSITORY_H_

#include <memory>
#include <optional>
#include <string>

#include "kiv/live_data/model_protocol.h"
#include "kiv/platform/memory/shared_only.h"
#include "kiv/user/user_sort_type.h"

namespace kiv {

class KivClient;
class KivCollection;
class KivObject;

// User lists that a feed can offer: all users in an order, or a search.
class KivUserListFeedServicable {
 public:
  virtual ~KivUserListFeedServicable() = default;
  virtual std::shared_ptr<KivCollection> searchUser(const std::optional<std::string>& keyword,
                                                    KivUserSortType sortBy) = 0;
  virtual std::shared_ptr<KivCollection> getAllUsersSortedBy(KivUserSortType sortBy) = 0;
};

// The app's entry point to the user directory. The live objects and lists it made keep
// it alive, so they go on working after the app dropped the repository.
class KivUserRepository : public KivUserListFeedServicable,
                          public std::enable_shared_from_this<KivUserRepository> {
 public:
  // Class-level set-up, called once per client: the user directory binds no events.
  static void setupRepositoryWithClient(const std::shared_ptr<KivClient>& client) { (void)client; }

  static std::shared_ptr<KivUserRepository> initWithClient(std::shared_ptr<KivClient> client);
  KivUserRepository(SharedOnlyKey<KivUserRepository>, std::shared_ptr<KivClient> client)
      : client_(std::move(client)) {}

  // Turns a stored user into its view with this repository's client; it holds the
  // repository.
  KivModelTransformer userTransformer();

  // One user, as a live object: the stored record at once, then the service's copy.
  std::shared_ptr<KivObject> userForId(const std::string& userId);
  // Users whose display name contains the keyword, any case; all users for none or "".
  std::shared_ptr<KivCollection> searchUser(const std::optional<std::string>& keyword,
                                            KivUserSortType sortBy) override;
  std::shared_ptr<KivCollection> getAllUsersSortedBy(KivUserSortType sortBy) override;

  const std::shared_ptr<KivClient>& client() const { return client_; }

 private:
  std::shared_ptr<KivClient> client_;
};

}  // namespace kiv

#endif  // KIV_USER_USER_REPOSITORY_H_
