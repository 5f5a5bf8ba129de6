#ifndef KIV_HASH_FLAG_HASH_FLAG_MODEL_H_
#define KIV_HASH_FLAG_HASH_FLAG_MODEL_H_

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "kiv/platform/store/store.h"

namespace kiv {

// A stored "hashFlag": a Bloom filter over the ids of the users who flagged a user or a
// message, reached only through the `hashFlag` link of those records. Never changed
// after insertion: every import that carries a flag inserts a new record.
class KivHashFlagModel : public StoreRecord<KivHashFlagModel> {
 public:
  static const StoreObjectSchema& storeSchema();
  static bool shouldIncludeInDefaultSchema() { return false; }

  // Inserts a record from a "hashFlag" dictionary ("hash" becomes kivHash; "bits" and
  // "hashes" keep their names; values of another type are left out). Call inside a
  // write of `store`. None when the value is not a dictionary or the insert fails.
  static std::shared_ptr<KivHashFlagModel> kivCreateInStore(Store& store,
                                                            const nlohmann::json& json);

  std::optional<std::string> kivHash() const { return optionalStringValue(kKivHash); }
  void setKivHash(const std::optional<std::string>& v) { setValue(kKivHash, StoreValue(v)); }
  int64_t hashes() const { return intValue(kHashes); }
  void setHashes(int64_t v) { setValue(kHashes, v); }
  int64_t bits() const { return intValue(kBits); }
  void setBits(int64_t v) { setValue(kBits, v); }

  // The flag test: whether `userId` may be among the flaggers. A new filter is made and
  // the strict Base64 text decoded on every call. An undecodable or missing text holds
  // no bytes, and an invalid filter answers NO (see BloomFilter).
  bool mayContain(const std::optional<std::string>& userId) const;

 private:
  static constexpr int kKivHash = 0;
  static constexpr int kHashes = 1;
  static constexpr int kBits = 2;
};

// The flag test of a user or message view: NO without a flag record (none, or its record
// was deleted), else the filter's answer for the current user's id.
bool kivHashFlagIsFlagByMe(const std::shared_ptr<KivHashFlagModel>& flag,
                           const std::optional<std::string>& currentUserId);

// The hash-flag part of a user or message import, run inside the import's write:
//   KivHashFlagImport rule = KivHashFlagImport::before(store, schema, primaryKey);
//   ... the generic import, without the "hashFlag" entry ...
//   rule.apply(store, *record, json);
// It sets the record's `hashFlag` link and `cachedIsFlagByMe` (-1 without a flag, 0 when
// the flag text is new or changed, kept when it is the same) and deletes the flag record
// it replaces, so replaced filters do not pile up unlinked.
class KivHashFlagImport {
 public:
  // Remembers the stored record's current flag and its text.
  static KivHashFlagImport before(Store& store, const StoreObjectSchema& schema,
                                  const std::optional<std::string>& primaryKey);
  void apply(Store& store, StoreObject& record, const nlohmann::json& json) const;
  // What apply() will write for a record whose JSON has no flag, put into the values
  // the record is imported with, so that it is part of the import's own row write.
  static void prepareImport(const nlohmann::json& json, nlohmann::json& values);

 private:
  std::shared_ptr<KivHashFlagModel> previous_;
  std::optional<std::string> previousText_;
};

}  // namespace kiv

#endif  // KIV_HASH_FLAG_HASH_FLAG_MODEL_H_
