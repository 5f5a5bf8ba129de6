/*
 * Sends the moderation calls of one channel and answers each through a completion. Mutes, bans and
 * their reversals meet in sendUserList, which checks the input, adds the channel and users and
 * passes the call to channelActionEndpoint. Role calls take their own path through sendRole,
 * because an accepted one must also change the stored member rows before the caller hears of it.
 * Privileges are served as a live object whose stored row is turned into a model by
 * privilegesTransformer.
 */
#include "kiv/channel/channel_moderation.h"

#include <algorithm>
#include <limits>

#include "kiv/channel/internal/channel_action.h"
#include "kiv/channel/model/channel_membership_privileges.h"
#include "kiv/channel/model/channel_user_model.h"
#include "kiv/channel/model/channel_user_privileges_model.h"
#include "kiv/channel/transactions/channel_get_privileges_transaction.h"
#include "kiv/client/client.h"
#include "kiv/live_data/object.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/platform/store/store.h"

namespace kiv {
namespace {

using channel_internal::reportInvalidInput;

// Seconds to milliseconds; a period too long for the wire's number reads as the longest.
uint64_t milliseconds(uint64_t seconds) {
  // The limit is tested before multiplying, since unsigned overflow would wrap a huge period into
  // a short one. 30 gives 30000, while anything above kMax / 1000 gives kMax.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

// The role edit of an accepted role call, in one write of the client's store.
void editRoles(KivClient& client, const std::string& channelId, const std::string& role,
               const std::vector<std::string>& userIds, bool adding) {
  // The store is fetched when the answer arrives, not when the call is sent, and may be gone by
  // then.
  auto store = client.dataStore();
  if (!store) return;
  kivTransactionWithBlock(*store, [&] {
    for (const auto& userId : userIds) {
      auto row = store->objectForPrimaryKey<KivChannelUserModel>(
          StoreValue(KivChannelUserModel::primaryKeyForUser(userId, channelId)));
      // Users without a stored member row are skipped; no row is made for them.
      if (!row) continue;
      StoreStringList roles = row->roles();
      const bool has = std::find(roles.begin(), roles.end(), role) != roles.end();
      // A role is held once: adding it again stores nothing, and removing it leaves
      // no copy behind that would still show it.
      if (adding && !has) {
        roles.push_back(role);
        row->setRoles(std::move(roles));
      } else if (!adding && has) {
        // Takes out every copy: removing "a" from "a", "b", "a" leaves "b".
        roles.erase(std::remove(roles.begin(), roles.end(), role), roles.end());
        row->setRoles(std::move(roles));
      }
    }
  });
}

}  // namespace

// Adds no channel id and checks nothing, so callers must put "channelId" into params themselves.
void KivChannelModeration::channelActionEndpoint(const std::string& endpoint, nlohmann::json params,
                                                 Completion completion) {
  // The callback holds a shared pointer to this object, keeping it alive until the answer comes.
  // The object must therefore already be owned by a shared_ptr.
  channel_internal::sendChannelAction(
      client_, endpoint, std::move(params),
      [self = shared_from_this(), completion](const std::optional<Error>& error) {
        if (completion) completion(!error, error);
      });
}

// The period is in seconds and is sent in milliseconds, so 600 goes out as 600000.
void KivChannelModeration::muteUsers(const std::vector<std::string>& userIds, uint64_t mutePeriod,
                                     Completion completion) {
  sendUserList("channel.setMutedUsers", userIds, {{"mutePeriod", milliseconds(mutePeriod)}},
               std::move(completion));
}

void KivChannelModeration::unmuteUsers(const std::vector<std::string>& userIds,
                                       Completion completion) {
  // An unmute is a mute with a period of 0, sent to the same endpoint.
  muteUsers(userIds, 0, std::move(completion));
}

// Both periods are given in seconds and converted; rateLimit is a plain number and goes out
// unchanged.
void KivChannelModeration::rateLimitPeriod(uint64_t period, uint64_t rateLimit,
                                           uint64_t rateLimitWindow, Completion completion) {
  if (channelId_.empty()) {
    reportInvalidInput(completion);
    return;
  }
  channelActionEndpoint("channel.setRateLimit",
                        {{"channelId", channelId_},
                         {"rateLimitPeriod", milliseconds(period)},
                         {"rateLimit", rateLimit},
                         {"rateLimitWindow", milliseconds(rateLimitWindow)}},
                        std::move(completion));
}

void KivChannelModeration::removeRateLimitWithCompletion(Completion completion) {
  // Zero for all three values lifts the limit through the same call.
  rateLimitPeriod(0, 0, 0, std::move(completion));
}

void KivChannelModeration::banUsers(const std::vector<std::string>& userIds,
                                    Completion completion) {
  sendUserList("channel.banUsers", userIds, nlohmann::json::object(), std::move(completion));
}

void KivChannelModeration::unbanUsers(const std::vector<std::string>& userIds,
                                      Completion completion) {
  sendUserList("channel.unbanUsers", userIds, nlohmann::json::object(), std::move(completion));
}

// An empty user list is refused here before anything is sent, unlike in sendRole, which only
// refuses a list that is not given.
void KivChannelModeration::sendUserList(const char* endpoint,
                                        const std::vector<std::string>& userIds,
                                        nlohmann::json params, Completion completion) {
  if (channelId_.empty() || userIds.empty()) {
    reportInvalidInput(completion);
    return;
  }
  // Written after the caller's params, so these two keys win over any of the same name.
  params["channelId"] = channelId_;
  params["userIds"] = userIds;
  channelActionEndpoint(endpoint, std::move(params), std::move(completion));
}

void KivChannelModeration::addRole(const std::optional<std::string>& role,
                                   const std::optional<std::vector<std::string>>& userIds,
                                   Completion completion) {
  sendRole("channel.addRole", true, role, userIds, std::move(completion));
}

void KivChannelModeration::removeRole(const std::optional<std::string>& role,
                                      const std::optional<std::vector<std::string>>& userIds,
                                      Completion completion) {
  sendRole("channel.removeRole", false, role, userIds, std::move(completion));
}

void KivChannelModeration::sendRole(const char* endpoint, bool adding,
                                    const std::optional<std::string>& role,
                                    const std::optional<std::vector<std::string>>& userIds,
                                    Completion completion) {
  if (channelId_.empty() || !role || !userIds) {
    reportInvalidInput(completion);
    return;
  }
  // Bypasses channelActionEndpoint because the answer needs more than the completion. Role and
  // users are copied into the callback, as the caller's references may be gone by then.
  channel_internal::sendChannelAction(
      client_, endpoint, {{"channelId", channelId_}, {"userIds", *userIds}, {"role", *role}},
      [self = shared_from_this(), adding, role = *role, userIds = *userIds,
       completion](const std::optional<Error>& error) {
        // After a logout the rows are gone, and nothing is written.
        if (!error) {
          // Runs before the completion, so a caller that reads the member rows there finds the new
          // roles. A failed call leaves them untouched.
          editRoles(*self->client_, self->channelId_, role, userIds, adding);
        }
        if (completion) completion(!error, error);
      });
}

KivModelTransformer KivChannelModeration::privilegesTransformer() {
  // The transformer owns a reference to this object, so it can outlive the caller's own.
  return [self = shared_from_this()](
             const std::shared_ptr<KivStoreModel>& record) -> std::shared_ptr<KivModelProtocol> {
    auto row = std::dynamic_pointer_cast<KivChannelUserPrivilegesModel>(record);
    // A record of another class, or none, gives no model.
    if (!row) return nullptr;
    return std::make_shared<KivChannelMembershipPrivileges>(std::move(row), self->client_);
  };
}

std::shared_ptr<KivObject> KivChannelModeration::privileges() {
  // Without a client or a signed-in user the transaction is built with an empty user id, and the
  // caller still gets an object.
  auto userId = client_ ? client_->currentUserId() : std::nullopt;
  return KivObject::initWithTransaction(
      std::make_shared<KivChannelGetPrivilegesTransaction>(channelId_, userId.value_or("")),
      client_, privilegesTransformer());
}

}  // namespace kiv
