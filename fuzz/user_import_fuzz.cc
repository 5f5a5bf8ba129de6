// The user import: every user dictionary of the service's answers and events, with its
// hash flag.

#include "fuzz/record_import.h"
#include "kiv/user/model/user_model.h"

// An accepted user must be found under its own id and have a usable flag state.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return kiv::fuzz::importRecords(
      data, size,
      [](kiv::Store& store, const nlohmann::json& dictionary, std::optional<kiv::Error>* error) {
        return kiv::fuzz::withReason(
            kiv::KivUserModel::kivCreateOrUpdateInStore(store, dictionary, error), *error);
      },
      [](kiv::Store& store, kiv::KivUserModel& user, const nlohmann::json&) {
        // The lookup runs inside the same uncommitted write, so it must see the record just
        // imported.
        KIV_FUZZ_CHECK(
            store.objectForPrimaryKey<kiv::KivUserModel>(kiv::StoreValue(user.userId())));
        const int32_t cached = user.cachedIsFlagByMe();
        // Only -1, 0 and 1 are allowed as the cached value.
        KIV_FUZZ_CHECK(cached >= -1 && cached <= 1);
        if (auto flag = user.hashFlag()) (void)flag->mayContain(user.userId());
      });
}
