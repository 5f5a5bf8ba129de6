/*
 * Stores a record's hash flag, a Bloom filter kept as base64 text with its two sizes, and answers
 * whether a user may be in it. KivHashFlagImport carries the flag through an import of the owning
 * record: the old flag is noted first, the imported values are adjusted, and then a new flag is
 * linked and the old one deleted. The cached answer becomes -1 without a flag and 0 when the
 * flag's text is new.
 */
#include "kiv/hash_flag/hash_flag_model.h"

#include "kiv/hash_flag/bloom_filter.h"
#include "kiv/platform/encoding/base64.h"
#include "kiv/platform/json/json_reader.h"

namespace kiv {

const StoreObjectSchema& KivHashFlagModel::storeSchema() {
  // Allocated once and never freed, so references to the schema stay valid until the program ends.
  static const StoreObjectSchema& schema =
      *new StoreObjectSchema(StoreSchemaBuilder("KivHashFlagModel")
                                 .string("kivHash")
                                 .optional()
                                 .int64("hashes")
                                 .int64("bits")
                                 .build<KivHashFlagModel>());
  return schema;
}

std::shared_ptr<KivHashFlagModel> KivHashFlagModel::kivCreateInStore(Store& store,
                                                                     const nlohmann::json& json) {
  if (!json.is_object()) return nullptr;
  auto record = std::make_shared<KivHashFlagModel>();
  record->setValue(kKivHash, StoreValue(json::stringAt(json, "hash")));
  // A missing or inexact number becomes 0; 0 bits make the filter invalid, and it then answers no.
  record->setValue(kHashes, json::exactInt(json::member(json, "hashes")).value_or(0));
  record->setValue(kBits, json::exactInt(json::member(json, "bits")).value_or(0));
  if (store.add(record)) return nullptr;
  return record;
}

// The filter is rebuilt on every call. Text that is missing or fails strict decoding leaves all
// bits clear. A yes can be a false positive.
bool KivHashFlagModel::mayContain(const std::optional<std::string>& userId) const {
  BloomFilter filter(bits(), hashes());
  if (auto text = kivHash()) {
    if (auto bytes = base64DecodeStrict(*text)) filter.setBuckets(std::move(*bytes));
  }
  return filter.test(userId.value_or(std::string()));
}

bool kivHashFlagIsFlagByMe(const std::shared_ptr<KivHashFlagModel>& flag,
                           const std::optional<std::string>& currentUserId) {
  // Checked before any field of the record is read.
  if (!flag || flag->isInvalidated()) return false;
  return flag->mayContain(currentUserId);
}

// Must run before the import changes the stored record, or the old link is lost. For a new record
// the rule stays empty, and apply then deletes nothing.
KivHashFlagImport KivHashFlagImport::before(Store& store, const StoreObjectSchema& schema,
                                            const std::optional<std::string>& primaryKey) {
  KivHashFlagImport rule;
  const int link = schema.indexOf("hashFlag");
  if (!primaryKey || link < 0) return rule;
  auto stored = store.objectForPrimaryKey(schema.className, StoreValue(*primaryKey));
  if (!stored) return rule;
  rule.previous_ = stored->linkValueAs<KivHashFlagModel>(link);
  if (rule.previous_) rule.previousText_ = rule.previous_->kivHash();
  return rule;
}

void KivHashFlagImport::prepareImport(const nlohmann::json& json, nlohmann::json& values) {
  if (!json::objectAt(json, "hashFlag") && values.is_object()) values["cachedIsFlagByMe"] = -1;
}

void KivHashFlagImport::apply(Store& store, StoreObject& record, const nlohmann::json& json) const {
  const int link = record.objectSchema().indexOf("hashFlag");
  const int cached = record.objectSchema().indexOf("cachedIsFlagByMe");
  if (link < 0 || cached < 0) return;
  const nlohmann::json* value = json::objectAt(json, "hashFlag");
  auto flag = value ? KivHashFlagModel::kivCreateInStore(store, *value) : nullptr;
  // Relinked before the old flag is deleted below; a null flag clears the link.
  record.setLink(link, flag);
  if (!flag) {
    record.setValue(cached, -1);
  } else {
    auto text = flag->kivHash();
    // Equal text keeps the cached answer; a missing text on either side counts as a change.
    if (!previousText_ || !text || *text != *previousText_) record.setValue(cached, 0);
  }
  // Nothing else links to a flag record: each import inserts its own.
  if (previous_ && !previous_->isInvalidated() && previous_ != flag) store.deleteObject(*previous_);
}

}  // namespace kiv
