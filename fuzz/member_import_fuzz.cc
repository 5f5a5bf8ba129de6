// The channel member import: members of member lists, channel answers and server
// events. A member's read position never goes below the stored one.

#include "fuzz/record_import.h"
#include "kiv/channel/model/channel_user_model.h"

using kiv::KivChannelUserModel;

// The row's read position is taken before the import and compared after it, so an array holding
// two entries for one member tests the second against what the first stored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return kiv::fuzz::importRecords(
      data, size,
      [](kiv::Store& store, const nlohmann::json& dictionary, std::optional<kiv::Error>* error) {
        // Has to be read ahead of the import, which may change the same row. It stays empty for a
        // member not stored yet.
        std::optional<int64_t> readBefore;
        auto userId = kiv::json::stringAt(dictionary, "userId");
        auto channelId = kiv::json::stringAt(dictionary, "channelId");
        if (userId && channelId) {
          const auto key = KivChannelUserModel::primaryKeyForUser(*userId, *channelId);
          if (auto stored = store.objectForPrimaryKey<KivChannelUserModel>(kiv::StoreValue(key))) {
            readBefore = stored->readToSegment();
          }
        }
        auto member = kiv::fuzz::withReason(
            KivChannelUserModel::kivCreateOrUpdateInStore(store, dictionary, error), *error);
        // With 7 stored, an entry carrying 5 must leave at least 7. A refused or first-time member
        // has nothing to compare.
        if (member && readBefore) KIV_FUZZ_CHECK(member->readToSegment() >= *readBefore);
        return member;
      },
      [](kiv::Store&, KivChannelUserModel& member, const nlohmann::json&) {
        KIV_FUZZ_CHECK(member.userId().has_value() && member.channelId().has_value());
        (void)member.membership();
        (void)member.roles();
      });
}
