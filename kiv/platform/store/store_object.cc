/*
 * Reads and writes the properties of one record, with two paths chosen by whether core_ is set.
 * Without it the record keeps its own values in values_ and its link targets in pendingLinks_;
 * with it, writes go to the core and values_ is only a cache of the row. The typed getters all
 * read through value(), which fills the defaults or reloads a stale cache first. Links are stored
 * as row keys, so on a managed record a target must have a row before it can be linked.
 */
#include "kiv/platform/store/store_object.h"

#include <stdexcept>

#include "kiv/platform/store/internal/store_core.h"
#include "kiv/platform/store/internal/store_values.h"

namespace kiv {

namespace {
// A static, because value() returns a reference and needs something that outlives the call for a
// bad index or a deleted row.
const StoreValue& noneValue() {
  static const StoreValue none;
  return none;
}
}  // namespace

StoreObject::~StoreObject() = default;

void StoreObject::reload() const { core_->loadRow(*this); }

// A deletion is noticed only by a reload, so a stale cache is refreshed before answering. Once the
// flag is set, no further reload is made here.
bool StoreObject::isInvalidated() const {
  if (!core_) return false;
  if (!invalidated_ && !cacheIsWarm()) reload();
  return invalidated_;
}

// The reference points into values_, so a later write or reload can change what it shows; copy the
// value to keep it. An index out of range reads as none, whereas the setters throw.
const StoreValue& StoreObject::value(int index) const {
  const auto& props = objectSchema().properties;
  if (index < 0 || index >= static_cast<int>(props.size())) return noneValue();
  if (!core_) {
    // Empty values_ means the defaults were not filled yet. They are made at the first access, so
    // a "now" default is the time of that access and not of construction.
    if (values_.empty()) {
      // Defaults, as an insert would give them.
      values_.resize(props.size());
      // Read once, so that all the "now" defaults of a record are equal.
      const StoreDate now = std::chrono::system_clock::now();
      for (size_t i = 0; i < props.size(); ++i) {
        const auto& p = props[i];
        // A "now" default wins over a fixed one, and the type's empty value is used only for a
        // required property with neither. An optional property without a default stays none, as
        // does a link.
        if (p.defaultNow) {
          values_[i] = StoreValue(now);
        } else if (!p.defaultValue.isNone()) {
          values_[i] = p.defaultValue;
        } else if (!p.optional) {
          switch (p.type) {
            case StorePropertyType::string:
              values_[i] = std::string();
              break;
            case StorePropertyType::boolean:
              values_[i] = false;
              break;
            case StorePropertyType::int32:
            case StorePropertyType::int64:
              values_[i] = int64_t{0};
              break;
            case StorePropertyType::double_:
              values_[i] = 0.0;
              break;
            case StorePropertyType::date:
              values_[i] = StoreDate();
              break;
            case StorePropertyType::bytes:
              values_[i] = StoreBytes();
              break;
            case StorePropertyType::json:
              values_[i] = StoreValue::json(nullptr);
              break;
            case StorePropertyType::stringList:
              values_[i] = StoreStringList();
              break;
            case StorePropertyType::link:
              break;
          }
        }
      }
    }
    return values_[index];
  }
#ifndef NDEBUG
  core_->assertOwner();
#endif
  if (!invalidated_ && !cacheIsWarm()) reload();
  // Tested after the reload, since that is what may discover that the row is gone.
  if (invalidated_) return noneValue();
  return values_[index];
}

void StoreObject::setValue(int index, StoreValue v) {
  if (core_) {
    core_->setProperty(*this, index, std::move(v));
    return;
  }
  const auto& props = objectSchema().properties;
  if (index < 0 || index >= static_cast<int>(props.size()))
    throw std::invalid_argument("No such property");
  if (!store_internal::valueFitsProperty(props[index], v)) {
    throw std::invalid_argument("A value of the wrong type for " + props[index].name);
  }
  // Must come before the assignment: values_ may still be empty, and once it is not, the defaults
  // are never filled again.
  value(index);  // fills the defaults
  values_[index] = std::move(v);
}

void StoreObject::setValues(std::vector<std::pair<int, StoreValue>> values) {
  if (core_) {
    core_->setProperties(*this, std::move(values));
    return;
  }
  const auto& props = objectSchema().properties;
  // All entries are checked before the first is written, so an exception leaves the record as it
  // was. If an index appears twice, the later value wins.
  for (const auto& [index, v] : values) {
    if (index < 0 || index >= static_cast<int>(props.size()))
      throw std::invalid_argument("No such property");
    if (!store_internal::valueFitsProperty(props[index], v)) {
      throw std::invalid_argument("A value of the wrong type for " + props[index].name);
    }
  }
  for (auto& [index, v] : values) setValue(index, std::move(v));
}

// get gives null when the value is of another kind, so a none and a value of the wrong kind both
// read as empty here and in the getters below.
std::string StoreObject::stringValue(int index) const {
  auto* s = value(index).get<std::string>();
  return s ? *s : std::string();
}
std::optional<std::string> StoreObject::optionalStringValue(int index) const {
  auto* s = value(index).get<std::string>();
  return s ? std::optional<std::string>(*s) : std::nullopt;
}
bool StoreObject::boolValue(int index) const {
  auto* b = value(index).get<bool>();
  return b && *b;
}
// Also accepts a boolean, as 1 or 0; doubleValue likewise accepts an integer, so 3 reads as 3.0.
int64_t StoreObject::intValue(int index) const {
  const StoreValue& v = value(index);
  if (auto* i = v.get<int64_t>()) return *i;
  if (auto* b = v.get<bool>()) return *b ? 1 : 0;
  return 0;
}
double StoreObject::doubleValue(int index) const {
  const StoreValue& v = value(index);
  if (auto* d = v.get<double>()) return *d;
  if (auto* i = v.get<int64_t>()) return static_cast<double>(*i);
  return 0;
}
std::optional<StoreDate> StoreObject::dateValue(int index) const {
  auto* d = value(index).get<StoreDate>();
  return d ? std::optional<StoreDate>(*d) : std::nullopt;
}
std::optional<StoreBytes> StoreObject::bytesValue(int index) const {
  auto* b = value(index).get<StoreBytes>();
  return b ? std::optional<StoreBytes>(*b) : std::nullopt;
}
std::optional<nlohmann::json> StoreObject::jsonValue(int index) const {
  auto* j = value(index).get<nlohmann::json>();
  return j ? std::optional<nlohmann::json>(*j) : std::nullopt;
}
StoreStringList StoreObject::stringListValue(int index) const {
  auto* l = value(index).get<StoreStringList>();
  return l ? *l : StoreStringList();
}

std::shared_ptr<StoreObject> StoreObject::linkValue(int index) const {
  if (!core_) {
    // An unmanaged record hands back the very object given to setLink, which may have no row yet.
    for (const auto& [i, target] : pendingLinks_) {
      if (i == index) return target;
    }
    return nullptr;
  }
  auto* link = value(index).get<StoreLink>();
  if (!link) return nullptr;
  // The index needs no check here: value() returned a link, so it is in range.
  const auto& p = objectSchema().properties[index];
  int target = core_->tableIndex(p.linkTarget);
  if (target < 0) return nullptr;
  return core_->makeObject(target, link->key);
}

void StoreObject::setLink(int index, const std::shared_ptr<StoreObject>& target) {
  const auto& props = objectSchema().properties;
  if (index < 0 || index >= static_cast<int>(props.size()) ||
      props[index].type != StorePropertyType::link) {
    throw std::invalid_argument("Not a link property");
  }
  // Class names must match exactly. A null target passes and clears the link.
  if (target && target->objectSchema().className != props[index].linkTarget) {
    throw std::invalid_argument("A link to a record of the wrong class");
  }
  if (!core_) {
    value(index);
    // Drops the earlier target first, because linkValue returns the first entry for an index and
    // would go on giving the old one.
    std::erase_if(pendingLinks_, [index](const auto& entry) { return entry.first == index; });
    if (target) {
      // Only a managed target has a row key to store; any other is held by pointer alone.
      if (target->isManaged()) {
        values_[index] = StoreValue(StoreLink{target->storeKey()});
      }
      pendingLinks_.emplace_back(index, target);
    } else {
      values_[index] = StoreValue();
    }
    return;
  }
  if (!target) {
    setValue(index, StoreValue());
    return;
  }
  // The link is saved as a row key, so the target has to be added before the key is read below.
  if (!target->isManaged()) {
    if (auto e = core_->add(target, std::nullopt))
      throw std::invalid_argument("Could not add the link target");
  }
  // A row key has meaning only within its own store; in another it could name an unrelated row.
  if (!target->belongsTo(core_.get()))
    throw std::invalid_argument("A link to a record of another store");
  setValue(index, StoreValue(StoreLink{target->storeKey()}));
}

StoreNotificationToken StoreObject::observe(Callback callback) const {
  if (!core_) return StoreNotificationToken();
  return core_->observeObject(*this, std::move(callback));
}

}  // namespace kiv
