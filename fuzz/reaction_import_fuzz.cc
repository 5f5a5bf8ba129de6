// The reaction import: the reactions of post reaction lists.

#include "fuzz/record_import.h"
#include "kiv/feed/model/reaction_model.h"

// A reaction passes if it is refused with an error or stored with a key.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return kiv::fuzz::importRecords(
      data, size,
      [](kiv::Store& store, const nlohmann::json& dictionary, std::optional<kiv::Error>* error) {
        // The error is passed by reference, so withReason sees what the import wrote.
        return kiv::fuzz::withReason(
            kiv::KivReactionModel::kivCreateOrUpdateInStore(store, dictionary, error), *error);
      },
      [](kiv::Store&, kiv::KivReactionModel& reaction, const nlohmann::json&) {
        // An empty key would let unrelated reactions share one row.
        KIV_FUZZ_CHECK(!reaction._id().empty());
      });
}
