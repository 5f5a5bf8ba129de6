/*
 * Gives the app a user's stored channel privileges; model() and privileges() both go through
 * privilegesModel(), which answers none for a missing or deleted row, so only a live row is read.
 */
#include "kiv/channel/model/channel_membership_privileges.h"

#include "kiv/channel/model/channel_user_privileges_model.h"

namespace kiv {

std::shared_ptr<KivChannelUserPrivilegesModel> KivChannelMembershipPrivileges::privilegesModel()
    const {
  if (!model_ || model_->isInvalidated()) return nullptr;
  return model_;
}

std::shared_ptr<KivStoreModel> KivChannelMembershipPrivileges::model() const {
  return privilegesModel();
}

std::optional<nlohmann::json> KivChannelMembershipPrivileges::privileges() const {
  auto m = privilegesModel();
  return m ? m->privilegesValue() : std::nullopt;
}

}  // namespace kiv
