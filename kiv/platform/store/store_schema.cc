/*
 * Turns a chain of builder calls into a checked StoreObjectSchema and gives that schema a
 * canonical text. The builder fills one schema_ member: property() appends a column, the modifiers
 * change the last one, and finish() builds the name index and checks the whole before it returns a
 * copy. Keys and sort orders stay plain names until then, so they may be declared before the
 * properties they refer to.
 */
#include "kiv/platform/store/store_schema.h"

#include <stdexcept>

namespace kiv {

// These names become part of fingerprint(), so a changed name changes the text of each schema that
// has a property of that type.
const char* storePropertyTypeName(StorePropertyType type) {
  switch (type) {
    case StorePropertyType::string:
      return "string";
    case StorePropertyType::boolean:
      return "bool";
    case StorePropertyType::int32:
      return "int32";
    case StorePropertyType::int64:
      return "int64";
    case StorePropertyType::double_:
      return "double";
    case StorePropertyType::date:
      return "date";
    case StorePropertyType::bytes:
      return "bytes";
    case StorePropertyType::json:
      return "json";
    case StorePropertyType::stringList:
      return "stringList";
    case StorePropertyType::link:
      return "link";
  }
  return "?";
}

Error storeError(StoreErrorCode code, std::string message) {
  return Error{"kiv.store", static_cast<int64_t>(code),
               nlohmann::json{{"message", std::move(message)}}};
}

// Gives -1 for a declared property too while byName is unfilled, which is the case until finish()
// has run.
int StoreObjectSchema::indexOf(std::string_view name) const {
  auto it = byName.find(std::string(name));
  return it == byName.end() ? -1 : it->second;
}

// The order of the properties counts, their defaults do not. A class A with an optional, indexed
// string n as primary key and a descending sort index on n gives A{n:string?@;}pk=n;sorted=n-.
std::string StoreObjectSchema::fingerprint() const {
  std::string text = className + "{";
  for (const auto& p : properties) {
    text += p.name + ":" + storePropertyTypeName(p.type) + (p.optional ? "?" : "") +
            (p.indexed ? "@" : "") + (p.linkTarget.empty() ? "" : ">" + p.linkTarget) + ";";
  }
  text += "}pk=" + primaryKey.value_or("");
  for (const auto& order : sortIndexes) {
    text += ";sorted=";
    for (const auto& key : order) text += key.property + (key.ascending ? "+" : "-");
  }
  return text;
}

StoreSchemaBuilder::StoreSchemaBuilder(std::string className) {
  schema_.className = std::move(className);
}

StoreSchemaBuilder& StoreSchemaBuilder::property(std::string name, StorePropertyType type) {
  StorePropertySchema p;
  p.name = std::move(name);
  p.type = type;
  schema_.properties.push_back(std::move(p));
  return *this;
}

StoreSchemaBuilder& StoreSchemaBuilder::link(std::string name, std::string targetClass) {
  property(std::move(name), StorePropertyType::link);
  schema_.properties.back().linkTarget = std::move(targetClass);
  schema_.properties.back().optional = true;
  return *this;
}

// Needs a property declared before it, as the other modifiers of the last property do: back() of
// an empty vector is undefined.
StoreSchemaBuilder& StoreSchemaBuilder::optional() {
  schema_.properties.back().optional = true;
  return *this;
}
StoreSchemaBuilder& StoreSchemaBuilder::indexed() {
  schema_.properties.back().indexed = true;
  return *this;
}
StoreSchemaBuilder& StoreSchemaBuilder::indexed(std::string_view name) {
  // A scan, because byName is not filled before finish().
  for (auto& p : schema_.properties) {
    if (p.name == name) {
      p.indexed = true;
      return *this;
    }
  }
  throw std::invalid_argument("Unknown property " + std::string(name) + " of " + schema_.className);
}
StoreSchemaBuilder& StoreSchemaBuilder::defaultValue(StoreValue value) {
  schema_.properties.back().defaultValue = std::move(value);
  return *this;
}
StoreSchemaBuilder& StoreSchemaBuilder::defaultNow() {
  schema_.properties.back().defaultNow = true;
  return *this;
}
StoreSchemaBuilder& StoreSchemaBuilder::primaryKey(std::string name) {
  schema_.primaryKey = std::move(name);
  return *this;
}

StoreSchemaBuilder& StoreSchemaBuilder::sortIndex(std::vector<StoreSortDescriptor> order) {
  schema_.sortIndexes.push_back(std::move(order));
  return *this;
}

StoreObjectSchema StoreSchemaBuilder::finish() {
  if (schema_.properties.size() > 64) {
    throw std::invalid_argument("A record class has at most 64 properties: " + schema_.className);
  }
  // Filled before the checks below, which look names up through indexOf(). Cleared first so that a
  // second build() does not take the names of the first for duplicates.
  schema_.byName.clear();
  for (size_t i = 0; i < schema_.properties.size(); ++i) {
    if (!schema_.byName.emplace(schema_.properties[i].name, static_cast<int>(i)).second) {
      throw std::invalid_argument("Duplicate property " + schema_.properties[i].name);
    }
  }
  if (schema_.primaryKey && schema_.indexOf(*schema_.primaryKey) < 0) {
    throw std::invalid_argument("Unknown primary key " + *schema_.primaryKey);
  }
  for (const auto& order : schema_.sortIndexes) {
    if (order.empty()) throw std::invalid_argument("An empty sort index");
    for (const auto& key : order) {
      if (schema_.indexOf(key.property) < 0)
        throw std::invalid_argument("Sort index by an unknown property " + key.property);
    }
  }
  return schema_;
}

}  // namespace kiv
