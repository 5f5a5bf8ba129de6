#include "kiv/channel/model/channel_membership.h"

#include "kiv/channel/model/channel_user_model.h"
#include "kiv/live_data/object.h"
#include "kiv/user/model/user.h"
#include "kiv/user/model/user_model.h"
#include "kiv/user/transactions/user_get_transaction.h"

namespace kiv {

KivChannelMembership::KivChannelMembership(std::shared_ptr<KivChannelUserModel> model,
                                           std::shared_ptr<KivClient> client)
    : model_(std::move(model)), client_(std::move(client)) {}

// Checked on each call, since the row can be deleted while the view is still held.
std::shared_ptr<KivChannelUserModel> KivChannelMembership::channelUserModel() const {
  if (!model_ || model_->isInvalidated()) return nullptr;
  return model_;
}

std::shared_ptr<KivStoreModel> KivChannelMembership::model() const { return channelUserModel(); }

std::optional<std::string> KivChannelMembership::channelId() const {
  auto m = channelUserModel();
  return m ? m->channelId() : std::nullopt;
}

std::optional<std::string> KivChannelMembership::userId() const {
  auto m = channelUserModel();
  return m ? m->userId() : std::nullopt;
}

bool KivChannelMembership::isBanned() const {
  auto m = channelUserModel();
  return m && m->isBanned();
}

bool KivChannelMembership::isMuted() const {
  auto m = channelUserModel();
  return m && m->isMuted();
}

std::vector<std::string> KivChannelMembership::roles() const {
  auto m = channelUserModel();
  return m ? m->roles() : std::vector<std::string>{};
}

KivChannelMembershipType KivChannelMembership::membership() const {
  // A row that is gone, or holds a string the library does not know, says nothing of a
  // ban: reading it as banned would shut the user out on a guess.
  auto m = channelUserModel();
  if (!m) return KivChannelMembershipType::none;
  const std::string membership = m->membership();
  if (membership == "member") return KivChannelMembershipType::member;
  if (membership == "banned") return KivChannelMembershipType::banned;
  return KivChannelMembershipType::none;
}

std::optional<int64_t> KivChannelMembership::readToSegment() const {
  auto m = channelUserModel();
  if (!m) return std::nullopt;
  // A live row at position 0 answers 0, which stays distinct from the none of a deleted row.
  return m->readToSegment();
}

std::shared_ptr<KivObject> KivChannelMembership::user() {
  auto userId = this->userId();
  // The live user needs nothing of this view, which is often a list's temporary one.
  return KivObject::initWithTransaction(
      std::make_shared<KivUserGetTransaction>(userId.value_or("")), client_,
      [client = client_](
          const std::shared_ptr<KivStoreModel>& record) -> std::shared_ptr<KivModelProtocol> {
        auto user = std::dynamic_pointer_cast<KivUserModel>(record);
        if (!user) return nullptr;
        return KivUser::initWithModel(std::move(user), client);
      });
}

}  // namespace kiv
