#ifndef KIV_CHANNEL_MODEL_CHANNEL_MEMBERSHIP_H_
#define KIV_CHANNEL_MODEL_CHANNEL_MEMBERSHIP_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiv/channel/model/channel_types.h"
#include "kiv/live_data/model_protocol.h"

namespace kiv {

class KivChannelUserModel;
class KivObject;

// The public read-only view of one member row. Every value is read from the row when
// asked; once the row is deleted every value reads empty (none, NO, no roles, membership
// none). Used on the queue of the store handle the row came from.
class KivChannelMembership : public KivModelProtocol,
                             public std::enable_shared_from_this<KivChannelMembership> {
 public:
  KivChannelMembership(std::shared_ptr<KivChannelUserModel> model,
                       std::shared_ptr<KivClient> client);
  static std::shared_ptr<KivChannelMembership> initWithModel(
      std::shared_ptr<KivChannelUserModel> model, std::shared_ptr<KivClient> client) {
    return std::make_shared<KivChannelMembership>(std::move(model), std::move(client));
  }

  std::shared_ptr<KivStoreModel> model() const override;
  std::shared_ptr<KivChannelUserModel> channelUserModel() const;
  void setModel(std::shared_ptr<KivChannelUserModel> model) { model_ = std::move(model); }
  std::shared_ptr<KivClient> client() const override { return client_; }

  std::optional<std::string> channelId() const;
  std::optional<std::string> userId() const;
  bool isBanned() const;
  bool isMuted() const;
  // In stored order.
  std::vector<std::string> roles() const;
  // "member" 1, "banned" 2; "none", any other string and a deleted row none 0.
  KivChannelMembershipType membership() const;
  // The row's stored read position; none once the row is deleted.
  std::optional<int64_t> readToSegment() const;
  // A new live object of the member's user on every read ("user.get" each time); it
  // holds this view weakly and shows nothing once the view is gone.
  std::shared_ptr<KivObject> user();

 private:
  std::shared_ptr<KivChannelUserModel> model_;
  std::shared_ptr<KivClient> client_;
};

}  // namespace kiv

#endif  // KIV_CHANNEL_MODEL_CHANNEL_MEMBERSHIP_H_
