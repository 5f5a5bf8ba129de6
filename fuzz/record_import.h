#ifndef KIV_FUZZ_RECORD_IMPORT_H_
#define KIV_FUZZ_RECORD_IMPORT_H_

// Record imports under fuzzing: the input is JSON text as the service would send it; a
// dictionary is imported, an array imports its entries one after another (so updates of
// a record just made are reached too). Everything runs in one write of a store in a
// temporary file that is rolled back at the end, so every input starts from an empty
// store and a crash reproduces from its input alone.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "fuzz/fuzz_input.h"
#include "kiv/client/client.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/store.h"
#include "kiv/platform/store/store_object.h"
#include "kiv/platform/store/store_schema.h"

namespace kiv::fuzz {

// A store of the data store's own record classes, in a folder of its own that goes with it.
class FuzzStore {
 public:
  FuzzStore() {
    folder_ = (std::filesystem::temp_directory_path() / "kiv_fuzz_XXXXXX").string();
    if (!::mkdtemp(folder_.data())) fail("no temporary folder");
    StoreConfiguration configuration;
    configuration.path = folder_ + "/store.sqlite";
    configuration.objectClasses = KivClient::dataStoreClasses();
    configuration.deleteIfMigrationNeeded = true;
    store_ = Store::open(configuration);
    if (!store_) fail("the store does not open");
  }
  ~FuzzStore() {
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  Store& store() { return *store_; }

 private:
  std::string folder_;
  std::shared_ptr<Store> store_;
};

inline Store& fuzzStore() {
  static FuzzStore store;
  return store.store();
}

// Reads every property of a stored record back, as views and live lists do.
inline void readBack(const StoreObject& record) {
  KIV_FUZZ_CHECK(record.isManaged() && !record.isInvalidated());
  const auto& properties = record.objectSchema().properties;
  for (int i = 0; i < static_cast<int>(properties.size()); ++i) {
    (void)record.value(i);
    switch (properties[i].type) {
      case StorePropertyType::json:
        (void)record.jsonValue(i);
        break;
      case StorePropertyType::link:
        if (auto target = record.linkValue(i)) readBack(*target);
        break;
      default:
        break;
    }
  }
}

struct RolledBack {};

// An import that refuses a dictionary says why.
template <class Record>
std::shared_ptr<Record> withReason(std::shared_ptr<Record> record,
                                   const std::optional<Error>& error) {
  if (!record) KIV_FUZZ_CHECK(error.has_value());
  return record;
}

// Imports the input with `import(store, dictionary, &error)`, which answers the stored
// record or none, and hands each record to `check`.
template <class Import, class Check>
int importRecords(const uint8_t* data, std::size_t size, Import import, Check check) {
  auto json = kiv::json::parse(asText(data, size));
  if (!json) return 0;
  Store& store = fuzzStore();
  try {
    store.write([&] {
      auto importOne = [&](const nlohmann::json& dictionary) {
        std::optional<Error> error;
        auto record = import(store, dictionary, &error);
        if (!record) return;
        readBack(*record);
        check(store, *record, dictionary);
      };
      if (json->is_array()) {
        for (const auto& entry : *json) importOne(entry);
      } else {
        importOne(*json);
      }
      throw RolledBack{};
    });
  } catch (const RolledBack&) {
  }
  return 0;
}

}  // namespace kiv::fuzz

#endif  // KIV_FUZZ_RECORD_IMPORT_H_
