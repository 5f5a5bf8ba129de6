// The channel import: channels of channel lists, look-ups and server events. Besides
// not crashing, an import never lowers a stored channel's read position nor moves its
// last activity back, and an answer older than the stored channel changes nothing.

#include "fuzz/record_import.h"
#include "kiv/channel/model/channel_model.h"
#include "kiv/platform/time/iso8601.h"

using kiv::KivChannelModel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return kiv::fuzz::importRecords(
      data, size,
      [](kiv::Store& store, const nlohmann::json& dictionary, std::optional<kiv::Error>* error) {
        std::optional<int64_t> readBefore;
        std::optional<kiv::StoreDate> activityBefore;
        std::optional<kiv::StoreDate> updatedBefore;
        if (auto id = kiv::json::stringAt(dictionary, "channelId")) {
          if (auto stored = store.objectForPrimaryKey<KivChannelModel>(kiv::StoreValue(*id))) {
            readBefore = stored->readToSegment();
            activityBefore = stored->lastActivity();
            updatedBefore = stored->updatedAt();
          }
        }
        auto channel = kiv::fuzz::withReason(
            KivChannelModel::kivCreateOrUpdateInStore(store, dictionary, error), *error);
        if (!channel || !readBefore) return channel;
        KIV_FUZZ_CHECK(channel->readToSegment() >= *readBefore);
        if (activityBefore) KIV_FUZZ_CHECK(channel->lastActivity() >= activityBefore);
        auto updated = kiv::kivDateFromISO8601String(kiv::json::stringAt(dictionary, "updatedAt"));
        if (updated && updatedBefore && *updated < *updatedBefore) {
          KIV_FUZZ_CHECK(channel->updatedAt() == updatedBefore);
        }
        return channel;
      },
      [](kiv::Store&, KivChannelModel& channel, const nlohmann::json&) {
        KIV_FUZZ_CHECK(channel.unreadCount() >= 0);
        (void)channel.metadataValue();
        (void)KivChannelModel::convertStringTagsToArray(channel.tags());
      });
}
