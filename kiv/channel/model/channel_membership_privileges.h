#ifndef KIV_CHANNEL_MODEL_CHANNEL_MEMBERSHIP_PRIVILEGES_H_
#define KIV_CHANNEL_MODEL_CHANNEL_MEMBERSHIP_PRIVILEGES_H_

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "kiv/live_data/model_protocol.h"

namespace kiv {

class KivChannelUserPrivilegesModel;

// The public read-only view of a user's privileges row in a channel.
class KivChannelMembershipPrivileges : public KivModelProtocol {
 public:
  KivChannelMembershipPrivileges(std::shared_ptr<KivChannelUserPrivilegesModel> model,
                                 std::shared_ptr<KivClient> client)
      : model_(std::move(model)), client_(std::move(client)) {}

  std::shared_ptr<KivStoreModel> model() const override;
  std::shared_ptr<KivChannelUserPrivilegesModel> privilegesModel() const;
  void setModel(std::shared_ptr<KivChannelUserPrivilegesModel> model) { model_ = std::move(model); }
  std::shared_ptr<KivClient> client() const override { return client_; }

  // The list the service gave, as stored; none when the row or its value is gone.
  std::optional<nlohmann::json> privileges() const;

 private:
  std::shared_ptr<KivChannelUserPrivilegesModel> model_;
  std::shared_ptr<KivClient> client_;
};

}  // namespace kiv

#endif  // KIV_CHANNEL_MODEL_CHANNEL_MEMBERSHIP_PRIVILEGES_H_
