#ifndef KIV_PLATFORM_STORE_STORE_SCHEMA_H_
#define KIV_PLATFORM_STORE_STORE_SCHEMA_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/platform/store/store_sort_descriptor.h"
#include "kiv/platform/store/store_value.h"

namespace kiv {

class StoreObject;

struct StorePropertySchema {
  std::string name;
  StorePropertyType type = StorePropertyType::string;
  bool optional = false;
  bool indexed = false;
  std::string linkTarget;   // class name, for links
  StoreValue defaultValue;  // none: the kind's empty value (optional: none)
  bool defaultNow = false;  // dates: the moment of insertion
};

// The schema of one record class: one table, one column per property.
// At most 64 properties. Links are always optional.
// Record classes keep their schema in a static that is never destroyed: background writes
// may still be running on the pool while the process exits and its statics go.
struct StoreObjectSchema {
  std::string className;
  std::vector<StorePropertySchema> properties;
  std::optional<std::string> primaryKey;
  // Indexes that serve a whole sort order, the row-key tie-break included, for orders
  // an indexed property alone does not serve (several keys; one key alone is served by
  // its index, read backwards when descending).
  std::vector<std::vector<StoreSortDescriptor>> sortIndexes;
  std::function<std::shared_ptr<StoreObject>()> make;  // a new unmanaged record

  int indexOf(std::string_view name) const;  // -1 when absent
  int primaryKeyIndex() const { return primaryKey ? indexOf(*primaryKey) : -1; }
  // The canonical text whose change makes a file need migration.
  std::string fingerprint() const;

  std::unordered_map<std::string, int> byName;  // filled by StoreSchemaBuilder::build
};

// Declares a record class's schema:
//   StoreSchemaBuilder("KivUserModel").string("userId").primaryKey("userId")
//       .int64("flagCount").date("createdAt").defaultNow().indexed().build<KivUserModel>();
// Modifiers (optional(), indexed(), defaultValue(), defaultNow()) apply to the last property.
class StoreSchemaBuilder {
 public:
  explicit StoreSchemaBuilder(std::string className);

  StoreSchemaBuilder& property(std::string name, StorePropertyType type);
  StoreSchemaBuilder& string(std::string name) {
    return property(std::move(name), StorePropertyType::string);
  }
  StoreSchemaBuilder& boolean(std::string name) {
    return property(std::move(name), StorePropertyType::boolean);
  }
  StoreSchemaBuilder& int32(std::string name) {
    return property(std::move(name), StorePropertyType::int32);
  }
  StoreSchemaBuilder& int64(std::string name) {
    return property(std::move(name), StorePropertyType::int64);
  }
  StoreSchemaBuilder& double_(std::string name) {
    return property(std::move(name), StorePropertyType::double_);
  }
  StoreSchemaBuilder& date(std::string name) {
    return property(std::move(name), StorePropertyType::date);
  }
  StoreSchemaBuilder& bytes(std::string name) {
    return property(std::move(name), StorePropertyType::bytes);
  }
  StoreSchemaBuilder& json(std::string name) {
    return property(std::move(name), StorePropertyType::json);
  }
  StoreSchemaBuilder& stringList(std::string name) {
    return property(std::move(name), StorePropertyType::stringList);
  }
  StoreSchemaBuilder& link(std::string name, std::string targetClass);

  StoreSchemaBuilder& optional();
  StoreSchemaBuilder& indexed();
  // Marks a property declared earlier, such as one a base class declared, as indexed.
  // An unknown name is a programming error: std::invalid_argument.
  StoreSchemaBuilder& indexed(std::string_view name);
  StoreSchemaBuilder& defaultValue(StoreValue value);
  StoreSchemaBuilder& defaultNow();
  StoreSchemaBuilder& primaryKey(std::string name);
  // An index that serves results sorted by `order` (see StoreObjectSchema::sortIndexes).
  StoreSchemaBuilder& sortIndex(std::vector<StoreSortDescriptor> order);

  template <class T>
  StoreObjectSchema build() {
    schema_.make = [] { return std::static_pointer_cast<StoreObject>(std::make_shared<T>()); };
    return finish();
  }

 private:
  StoreObjectSchema finish();
  StoreObjectSchema schema_;
};

}  // namespace kiv

#endif  // KIV_PLATFORM_STORE_STORE_SCHEMA_H_
