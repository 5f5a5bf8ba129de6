// The hash-flag import and the flag test on what it stored: the filter's size and text
// come from the service.

#include "fuzz/record_import.h"
#include "kiv/hash_flag/hash_flag_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return kiv::fuzz::importRecords(
      data, size,
      [](kiv::Store& store, const nlohmann::json& dictionary, std::optional<kiv::Error>*) {
        return kiv::KivHashFlagModel::kivCreateInStore(store, dictionary);
      },
      [](kiv::Store&, kiv::KivHashFlagModel& flag, const nlohmann::json& dictionary) {
        (void)flag.mayContain(std::nullopt);
        (void)flag.mayContain(std::string("user"));
        if (auto id = kiv::json::stringAt(dictionary, "userId")) (void)flag.mayContain(*id);
      });
}
