// Objects that keep themselves alive through shared_from_this() while a request is out
// can be made only by their factories, which make them shared: one made on the stack or
// with new would throw std::bad_weak_ptr at its first request.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "kiv/kiv.h"
#include "kiv/network/session/network_session.h"

namespace kiv {
namespace {

using Client = std::shared_ptr<KivClient>;

TEST(SharedObjectsTest, OperationObjectsAndRepositoriesHaveNoConstructorForTheApp) {
  EXPECT_FALSE((std::is_constructible_v<KivMessageEditor, Client, std::string>));
  EXPECT_FALSE((std::is_constructible_v<KivMessageFlagger, Client, std::shared_ptr<KivMessage>>));
  EXPECT_FALSE((std::is_constructible_v<KivMessageReactor, Client, std::shared_ptr<KivMessage>>));
  EXPECT_FALSE((std::is_constructible_v<KivUserFlagger, Client, std::shared_ptr<KivUser>>));
  EXPECT_FALSE((std::is_constructible_v<KivPostReactor, Client, std::shared_ptr<KivPost>>));
  EXPECT_FALSE((std::is_constructible_v<KivPostCreator, Client>));
  EXPECT_FALSE((std::is_constructible_v<KivChannelModeration, Client, std::string>));
  EXPECT_FALSE((std::is_constructible_v<KivChannelParticipation, Client, std::string>));
  EXPECT_FALSE((std::is_constructible_v<KivUserRepository, Client>));
  EXPECT_FALSE((std::is_constructible_v<KivFeedRepository, Client>));
  EXPECT_FALSE((std::is_constructible_v<KivChannelRepository, Client>));
  EXPECT_FALSE((std::is_constructible_v<KivMessageRepository, Client>));
  EXPECT_FALSE((std::is_constructible_v<KivMediaRepository, Client>));
  EXPECT_FALSE(
      (std::is_constructible_v<KivNetworkSession, std::string,
                               std::shared_ptr<KivNetworkSessionConfig>, std::shared_ptr<Store>>));
}

}  // namespace
}  // namespace kiv
