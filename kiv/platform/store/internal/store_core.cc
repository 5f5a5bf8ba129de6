#include "kiv/platform/store/internal/store_core.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>

#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/internal/unicode_contains.h"
#include "kiv/platform/time/iso8601.h"

namespace kiv::store_internal {
namespace {

constexpr int kMaxLinkDepth = 16;

const char* columnType(StorePropertyType type) {
  switch (type) {
    case StorePropertyType::string:
    case StorePropertyType::json:
    case StorePropertyType::stringList:
      return "TEXT";
    case StorePropertyType::double_:
      return "REAL";
    case StorePropertyType::bytes:
      return "BLOB";
    default:
      return "INTEGER";
  }
}

StoreValue decodeColumn(sqlite3_stmt* stmt, int column, const StorePropertySchema& p) {
  int type = sqlite3_column_type(stmt, column);
  if (type == SQLITE_NULL) return StoreValue();
  switch (p.type) {
    case StorePropertyType::string: {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      return StoreValue(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column))));
    }
    case StorePropertyType::boolean:
      return StoreValue(sqlite3_column_int64(stmt, column) != 0);
    case StorePropertyType::int32:
    case StorePropertyType::int64:
      return StoreValue(static_cast<int64_t>(sqlite3_column_int64(stmt, column)));
    case StorePropertyType::double_:
      return StoreValue(sqlite3_column_double(stmt, column));
    case StorePropertyType::date:
      return StoreValue(nanosToDate(sqlite3_column_int64(stmt, column)));
    case StorePropertyType::bytes: {
      auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, column));
      int n = sqlite3_column_bytes(stmt, column);
      return StoreValue(StoreBytes(data, data + n));
    }
    case StorePropertyType::json:
    case StorePropertyType::stringList: {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      auto parsed = json::parse(
          std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column))));
      if (!parsed) return StoreValue();
      if (p.type == StorePropertyType::json) return StoreValue::json(std::move(*parsed));
      StoreStringList list;
      if (parsed->is_array()) {
        for (const auto& item : *parsed) {
          if (item.is_string()) list.push_back(item.get<std::string>());
        }
      }
      return StoreValue(std::move(list));
    }
    case StorePropertyType::link:
      return StoreValue(StoreLink{sqlite3_column_int64(stmt, column)});
  }
  return StoreValue();
}

bool fits(const StorePropertySchema& p, const StoreValue& v) {
  if (v.isNone()) return p.optional || p.type == StorePropertyType::link;
  switch (p.type) {
    case StorePropertyType::string:
      return v.get<std::string>() != nullptr;
    case StorePropertyType::boolean:
      return v.get<bool>() != nullptr;
    case StorePropertyType::int32: {
      auto* i = v.get<int64_t>();
      return i && *i >= std::numeric_limits<int32_t>::min() &&
             *i <= std::numeric_limits<int32_t>::max();
    }
    case StorePropertyType::int64:
      return v.get<int64_t>() != nullptr;
    case StorePropertyType::double_:
      return v.get<double>() != nullptr || v.get<int64_t>() != nullptr;
    case StorePropertyType::date:
      return v.get<StoreDate>() != nullptr;
    case StorePropertyType::bytes:
      return v.get<StoreBytes>() != nullptr;
    case StorePropertyType::json:
      return v.get<nlohmann::json>() != nullptr;
    case StorePropertyType::stringList:
      return v.get<StoreStringList>() != nullptr;
    case StorePropertyType::link:
      return v.get<StoreLink>() != nullptr;
  }
  return false;
}

StoreValue normalized(const StorePropertySchema& p, StoreValue v) {
  if (p.type == StorePropertyType::double_) {
    if (auto* i = v.get<int64_t>()) return StoreValue(static_cast<double>(*i));
  }
  return v;
}

std::string fileFingerprint(const StoreConfiguration& config) {
  std::vector<std::string> parts;
  for (const auto* schema : config.objectClasses) parts.push_back(schema->fingerprint());
  std::sort(parts.begin(), parts.end());
  std::string text = "kiv.store.1\n";
  for (const auto& part : parts) text += part + "\n";
  return text;
}

void removeFiles(const std::string& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(path + suffix, ec);
}

std::vector<std::string> namesOf(const StoreObjectSchema& schema, uint64_t mask) {
  std::vector<std::string> names;
  for (size_t i = 0; i < schema.properties.size(); ++i) {
    if (mask & (1ull << i)) names.push_back(schema.properties[i].name);
  }
  return names;
}

}  // namespace

bool valueFitsProperty(const StorePropertySchema& property, const StoreValue& value) {
  return fits(property, value);
}

// ---------------------------------------------------------------------------------------
// Change tracking and the coordinator.

void TableChanges::merge(const TableChanges& other) {
  inserted.insert(other.inserted.begin(), other.inserted.end());
  deleted.insert(other.deleted.begin(), other.deleted.end());
  for (const auto& [key, mask] : other.modified) modified[key] |= mask;
}

std::shared_ptr<FileCoordinator> FileCoordinator::forPath(const std::string& canonicalPath) {
  static std::mutex registryMutex;
  static auto* registry = new std::map<std::string, std::weak_ptr<FileCoordinator>>();
  std::lock_guard<std::mutex> lock(registryMutex);
  auto& slot = (*registry)[canonicalPath];
  auto coordinator = slot.lock();
  if (!coordinator) {
    coordinator = std::make_shared<FileCoordinator>();
    slot = coordinator;
  }
  return coordinator;
}

std::vector<std::shared_ptr<StoreCore>> FileCoordinator::publishLocked(
    ChangeMap&& changes, std::vector<std::shared_ptr<StoreCore>>& keepAlive) {
  CommitRecord record;
  record.version = version.load() + 1;
  record.changes = std::make_shared<const ChangeMap>(std::move(changes));
  version.store(record.version, std::memory_order_release);
  std::vector<std::shared_ptr<StoreCore>> toSchedule;
  for (auto& weak : handles) {
    auto handle = weak.lock();
    if (!handle) continue;
    keepAlive.push_back(handle);
    if (handle->observerCount_.load() == 0) continue;
    handle->inbox_.push_back(record);
    if (!handle->refreshScheduled_) {
      handle->refreshScheduled_ = true;
      toSchedule.push_back(std::move(handle));
    }
  }
  return toSchedule;
}

// ---------------------------------------------------------------------------------------
// Opening.

std::shared_ptr<StoreCore> StoreCore::open(const StoreConfiguration& configuration,
                                           std::shared_ptr<DispatchQueue> queue,
                                           std::optional<Error>* error) {
  auto fail = [&](Error e) -> std::shared_ptr<StoreCore> {
    if (error) *error = std::move(e);
    return nullptr;
  };
  if (configuration.path.empty())
    return fail(storeError(StoreErrorCode::openFailed, "no file path"));
  std::shared_ptr<StoreCore> core(new StoreCore());
  core->config_ = configuration;
  for (size_t i = 0; i < configuration.objectClasses.size(); ++i) {
    const auto* schema = configuration.objectClasses[i];
    if (!schema || !core->tableByName_.emplace(schema->className, static_cast<int>(i)).second) {
      return fail(storeError(StoreErrorCode::openFailed, "missing or repeated record class"));
    }
  }
  for (const auto* schema : configuration.objectClasses) {
    for (const auto& p : schema->properties) {
      if (p.type == StorePropertyType::link && !core->tableByName_.count(p.linkTarget)) {
        return fail(storeError(StoreErrorCode::openFailed,
                               "link to a class not in the store: " + p.linkTarget));
      }
    }
  }
  if (queue) {
    core->delivery_ = Delivery::dispatchQueue;
    core->queue_ = std::move(queue);
  } else if (MainQueue::shared().isCurrent()) {
    core->delivery_ = Delivery::mainQueue;
  }
  core->thread_ = std::this_thread::get_id();

  bool mismatch = false;
  auto e = core->openFile(&mismatch);
  if (mismatch) {
    sqlite3_close_v2(core->db_);
    core->db_ = nullptr;
    if (!configuration.deleteIfMigrationNeeded) {
      return fail(e ? *e : storeError(StoreErrorCode::schemaMismatch, "schema mismatch"));
    }
    removeFiles(configuration.path);
    e = core->openFile(&mismatch);
    if (mismatch && !e)
      e = storeError(StoreErrorCode::schemaMismatch, "schema mismatch after deletion");
  }
  if (e) return fail(*e);
  if (auto prepared = core->prepareTables()) return fail(*prepared);

  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(configuration.path, ec);
  core->coord_ = FileCoordinator::forPath(ec ? configuration.path : canonical.string());
  {
    std::lock_guard<std::mutex> lock(core->coord_->mutex);
    auto& handles = core->coord_->handles;
    handles.erase(
        std::remove_if(handles.begin(), handles.end(), [](auto& w) { return w.expired(); }),
        handles.end());
    handles.push_back(core);
  }
  return core;
}

std::optional<Error> StoreCore::openFile(bool* mismatch) {
  *mismatch = false;
  int rc =
      sqlite3_open_v2(config_.path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqliteError(db_, rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return e;
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, static_cast<int>(config_.busyTimeout.count()));
  if ((rc = registerContainsFunctions(db_)) != SQLITE_OK) return sqliteError(db_, rc);
  rc = execSql(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  if (rc == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT) {
    *mismatch = true;
    return sqliteError(db_, rc);
  }
  if (rc != SQLITE_OK) return sqliteError(db_, rc);

  const std::string expected = fileFingerprint(config_);
  // Made inside an IMMEDIATE transaction so that two first opens do not both create.
  if ((rc = execSql(db_, "BEGIN IMMEDIATE")) != SQLITE_OK) return sqliteError(db_, rc);
  std::optional<Error> result;
  Statement tables(db_, "SELECT count(*) FROM sqlite_master WHERE type='table'");
  int tableCount = 0;
  if (tables.ok() && sqlite3_step(tables.fresh()) == SQLITE_ROW)
    tableCount = sqlite3_column_int(tables.get(), 0);
  if (tableCount == 0) {
    result = createSchema();
    if (!result) {
      Statement put(db_, "INSERT INTO _kiv_meta(key, value) VALUES('schema', ?)");
      sqlite3_bind_text(put.fresh(), 1, expected.c_str(), -1, SQLITE_TRANSIENT);
      if ((rc = sqlite3_step(put.get())) != SQLITE_DONE) result = sqliteError(db_, rc);
    }
  } else {
    Statement get(db_, "SELECT value FROM _kiv_meta WHERE key='schema'");
    std::string stored;
    if (get.ok() && sqlite3_step(get.fresh()) == SQLITE_ROW) {
      stored = reinterpret_cast<const char*>(sqlite3_column_text(get.get(), 0));
    }
    if (stored != expected) {
      *mismatch = true;
      result = storeError(StoreErrorCode::schemaMismatch, "the file's schema differs");
    }
  }
  if (result) {
    execSql(db_, "ROLLBACK");
    return result;
  }
  if ((rc = execSql(db_, "COMMIT")) != SQLITE_OK) return sqliteError(db_, rc);
  return std::nullopt;
}

std::optional<Error> StoreCore::createSchema() {
  std::string sql = "CREATE TABLE _kiv_meta(key TEXT PRIMARY KEY, value TEXT);";
  for (const auto* schema : config_.objectClasses) {
    const std::string table = quoteIdentifier(schema->className);
    sql += "CREATE TABLE " + table + "(_k INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const auto& p : schema->properties)
      sql += ", " + quoteIdentifier(p.name) + " " + columnType(p.type);
    sql += ");";
    for (const auto& p : schema->properties) {
      bool primary = schema->primaryKey && *schema->primaryKey == p.name;
      if (primary || p.indexed || p.type == StorePropertyType::link) {
        sql += std::string(primary ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
               quoteIdentifier(schema->className + "_" + p.name) + " ON " + table + "(" +
               quoteIdentifier(p.name) + ");";
      }
    }
  }
  int rc = execSql(db_, sql.c_str());
  if (rc != SQLITE_OK) return sqliteError(db_, rc);
  return std::nullopt;
}

std::optional<Error> StoreCore::prepareTables() {
  tables_.clear();
  tables_.resize(config_.objectClasses.size());
  for (size_t t = 0; t < tables_.size(); ++t) {
    TableInfo& info = tables_[t];
    info.schema = config_.objectClasses[t];
    info.quotedName = quoteIdentifier(info.schema->className);
    info.primaryKey = info.schema->primaryKeyIndex();
    std::string columns, placeholders;
    for (size_t i = 0; i < info.schema->properties.size(); ++i) {
      const auto& p = info.schema->properties[i];
      columns += (i ? ", " : "") + quoteIdentifier(p.name);
      placeholders += i ? ", ?" : "?";
      if (p.type == StorePropertyType::link) {
        int target = tableByName_.at(p.linkTarget);
        info.outgoingLinks.emplace_back(static_cast<int>(i), target);
      }
    }
    info.insert = Statement(
        db_, "INSERT INTO " + info.quotedName + "(" + columns + ") VALUES(" + placeholders + ")");
    info.selectRow =
        Statement(db_, "SELECT " + columns + " FROM " + info.quotedName + " WHERE _k = ?");
    info.deleteRow = Statement(db_, "DELETE FROM " + info.quotedName + " WHERE _k = ?");
    info.selectAll = Statement(db_, "SELECT _k FROM " + info.quotedName);
    if (info.primaryKey >= 0) {
      info.selectByPrimaryKey = Statement(
          db_, "SELECT _k FROM " + info.quotedName + " WHERE " +
                   quoteIdentifier(info.schema->properties[info.primaryKey].name) + " = ?");
      if (!info.selectByPrimaryKey.ok())
        return sqliteError(db_, info.selectByPrimaryKey.prepareResult());
    }
    for (auto* s : {&info.insert, &info.selectRow, &info.deleteRow, &info.selectAll}) {
      if (!s->ok()) return sqliteError(db_, s->prepareResult());
    }
  }
  for (size_t t = 0; t < tables_.size(); ++t) {
    for (auto [property, target] : tables_[t].outgoingLinks) {
      tables_[target].incomingLinks.emplace_back(static_cast<int>(t), property);
    }
  }
  return std::nullopt;
}

StoreCore::~StoreCore() {
  if (coord_) {
    std::lock_guard<std::mutex> lock(coord_->mutex);
    auto& handles = coord_->handles;
    // This handle's own entry has expired already; locking the others here could
    // destroy one of them under the mutex.
    handles.erase(
        std::remove_if(handles.begin(), handles.end(), [](auto& w) { return w.expired(); }),
        handles.end());
  }
  tables_.clear();  // finalize statements before closing
  if (db_) sqlite3_close_v2(db_);
}

void StoreCore::assertOwner() const {
#ifndef NDEBUG
  bool ok = true;
  switch (delivery_) {
    case Delivery::mainQueue:
      ok = MainQueue::shared().isCurrent();
      break;
    case Delivery::dispatchQueue:
      ok = queue_->isCurrent();
      break;
    case Delivery::thread:
      ok = std::this_thread::get_id() == thread_;
      break;
  }
  if (!ok) {
    std::fprintf(stderr,
                 "kiv::Store: a store handle was used off the thread or queue that opened it\n");
    std::abort();
  }
#endif
}

int StoreCore::tableIndex(const std::string& className) const {
  auto it = tableByName_.find(className);
  return it == tableByName_.end() ? -1 : it->second;
}

// ---------------------------------------------------------------------------------------
// Writes.

std::optional<Error> StoreCore::write(const std::function<void()>& block) {
  assertOwner();
  if (writeDepth_ > 0) {
    ++writeDepth_;
    struct Guard {
      int& depth;
      ~Guard() { --depth; }
    } guard{writeDepth_};
    block();
    return std::nullopt;
  }
  int rc = execSql(db_, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return sqliteError(db_, rc);
  writeDepth_ = 1;
  pending_.clear();
  try {
    block();
  } catch (...) {
    writeDepth_ = 0;
    execSql(db_, "ROLLBACK");
    pending_.clear();
    ++localEpoch_;
    throw;
  }
  writeDepth_ = 0;
  std::vector<std::shared_ptr<StoreCore>> toSchedule, keepAlive;
  {
    std::lock_guard<std::mutex> lock(coord_->mutex);
    rc = execSql(db_, "COMMIT");
    if (rc == SQLITE_OK) {
      bool changed = false;
      for (auto& [name, changes] : pending_) changed = changed || !changes.empty();
      if (changed) toSchedule = coord_->publishLocked(std::move(pending_), keepAlive);
    }
  }
  pending_.clear();
  ++localEpoch_;
  if (rc != SQLITE_OK) {
    Error e = sqliteError(db_, rc);
    execSql(db_, "ROLLBACK");
    return e;
  }
  for (auto& handle : toSchedule) handle->scheduleRefresh();
  return std::nullopt;
}

StoreValue StoreCore::defaultFor(const StorePropertySchema& p, StoreDate now) const {
  if (p.defaultNow) return StoreValue(now);
  if (!p.defaultValue.isNone()) return normalized(p, p.defaultValue);
  if (p.optional || p.type == StorePropertyType::link) return StoreValue();
  switch (p.type) {
    case StorePropertyType::string:
      return StoreValue(std::string());
    case StorePropertyType::boolean:
      return StoreValue(false);
    case StorePropertyType::int32:
    case StorePropertyType::int64:
      return StoreValue(int64_t{0});
    case StorePropertyType::double_:
      return StoreValue(0.0);
    case StorePropertyType::date:
      return StoreValue(StoreDate());
    case StorePropertyType::bytes:
      return StoreValue(StoreBytes());
    case StorePropertyType::json:
      return StoreValue::json(nullptr);
    case StorePropertyType::stringList:
      return StoreValue(StoreStringList());
    case StorePropertyType::link:
      return StoreValue();
  }
  return StoreValue();
}

bool StoreCore::convert(const StorePropertySchema& p, const nlohmann::json& v, StoreValue& out,
                        std::string& why) {
  if (p.type == StorePropertyType::json) {
    out = StoreValue::json(v);
    return true;
  }
  if (v.is_null()) {
    if (p.type == StorePropertyType::stringList) {
      out = StoreValue(StoreStringList());
      return true;
    }
    if (p.optional || p.type == StorePropertyType::link) {
      out = StoreValue();
      return true;
    }
    why = "null for the required property " + p.name;
    return false;
  }
  switch (p.type) {
    case StorePropertyType::string:
      if (v.is_string()) {
        out = StoreValue(v.get_ref<const std::string&>());
        return true;
      }
      break;
    case StorePropertyType::boolean:
      if (v.is_boolean()) {
        out = StoreValue(v.get<bool>());
        return true;
      }
      if (auto i = json::exactInt(&v); i && (*i == 0 || *i == 1)) {
        out = StoreValue(*i == 1);
        return true;
      }
      break;
    case StorePropertyType::int32:
    case StorePropertyType::int64:
      if (auto i = json::exactInt(&v)) {
        if (p.type == StorePropertyType::int32 && (*i < std::numeric_limits<int32_t>::min() ||
                                                   *i > std::numeric_limits<int32_t>::max())) {
          break;
        }
        out = StoreValue(*i);
        return true;
      }
      break;
    case StorePropertyType::double_:
      if (v.is_number()) {
        out = StoreValue(v.get<double>());
        return true;
      }
      break;
    case StorePropertyType::date:
      if (v.is_string()) {
        if (auto d = kivDateFromISO8601String(std::string_view(v.get_ref<const std::string&>()))) {
          out = StoreValue(*d);
          return true;
        }
      } else if (v.is_number()) {
        double seconds = v.get<double>();
        if (std::isfinite(seconds) && std::fabs(seconds) < 9.2e9) {
          out = StoreValue(StoreDate(std::chrono::duration_cast<StoreDate::duration>(
              std::chrono::duration<double>(seconds))));
          return true;
        }
      }
      break;
    case StorePropertyType::bytes:
      if (v.is_binary()) {
        const auto& b = v.get_binary();
        out = StoreValue(StoreBytes(b.begin(), b.end()));
        return true;
      }
      break;
    case StorePropertyType::stringList:
      if (v.is_array()) {
        StoreStringList list;
        list.reserve(v.size());
        for (const auto& item : v) {
          if (!item.is_string()) {
            why = "a non-string entry in the list " + p.name;
            return false;
          }
          list.push_back(item.get<std::string>());
        }
        out = StoreValue(std::move(list));
        return true;
      }
      break;
    case StorePropertyType::json:
    case StorePropertyType::link:
      break;  // handled elsewhere
  }
  why = "a value of the wrong type for " + p.name + " (" + storePropertyTypeName(p.type) + ")";
  return false;
}

bool StoreCore::validate(int table, const nlohmann::json& values, std::optional<Error>* error,
                         int depth) {
  const TableInfo& info = tables_[table];
  auto reject = [&](StoreErrorCode code, std::string why) {
    if (error) *error = storeError(code, info.schema->className + ": " + why);
    return false;
  };
  if (depth > kMaxLinkDepth) return reject(StoreErrorCode::invalidValue, "links nested too deep");
  if (!values.is_object())
    return reject(StoreErrorCode::invalidValue, "the value is not an object");
  if (info.primaryKey >= 0) {
    auto it = values.find(info.schema->properties[info.primaryKey].name);
    if (it == values.end() || it->is_null())
      return reject(StoreErrorCode::missingPrimaryKey, "no primary key");
  }
  for (auto it = values.begin(); it != values.end(); ++it) {
    auto found = info.schema->byName.find(it.key());
    if (found == info.schema->byName.end()) continue;
    const auto& p = info.schema->properties[found->second];
    if (p.type == StorePropertyType::link) {
      if (it->is_null()) continue;
      int target = tableByName_.at(p.linkTarget);
      if (it->is_object()) {
        if (!validate(target, *it, error, depth + 1)) return false;
        continue;
      }
      const TableInfo& targetInfo = tables_[target];
      if (targetInfo.primaryKey < 0)
        return reject(StoreErrorCode::invalidValue, "a link by key to a class without one");
      StoreValue key;
      std::string why;
      if (!convert(targetInfo.schema->properties[targetInfo.primaryKey], *it, key, why)) {
        return reject(StoreErrorCode::invalidValue, why);
      }
      if (!keyForPrimaryKey(target, key))
        return reject(StoreErrorCode::invalidValue, "a link to no record: " + p.name);
      continue;
    }
    StoreValue converted;
    std::string why;
    if (!convert(p, *it, converted, why)) return reject(StoreErrorCode::invalidValue, why);
  }
  return true;
}

std::shared_ptr<StoreObject> StoreCore::createOrUpdate(int table, const nlohmann::json& values,
                                                       StoreUpdatePolicy policy,
                                                       std::optional<Error>* error) {
  assertOwner();
  if (writeDepth_ == 0) {
    if (error) *error = storeError(StoreErrorCode::notInWrite, "createOrUpdate outside a write");
    return nullptr;
  }
  auto key = importRow(table, values, policy, error, 0);
  if (!key) return nullptr;
  return makeObject(table, *key);
}

std::optional<int64_t> StoreCore::importRow(int table, const nlohmann::json& values,
                                            StoreUpdatePolicy policy, std::optional<Error>* error,
                                            int depth) {
  const TableInfo& info = tables_[table];
  const auto& props = info.schema->properties;
  auto reject = [&](StoreErrorCode code, std::string why) -> std::optional<int64_t> {
    if (error) *error = storeError(code, info.schema->className + ": " + why);
    return std::nullopt;
  };
  if (depth > kMaxLinkDepth) return reject(StoreErrorCode::invalidValue, "links nested too deep");
  if (!values.is_object())
    return reject(StoreErrorCode::invalidValue, "the value is not an object");
  std::vector<StoreValue> row(props.size());
  uint64_t present = 0;
  std::string why;
  std::vector<std::pair<int, const nlohmann::json*>> links;
  // First every value is converted and every nested record checked: nothing is written
  // until the whole record is known to be acceptable.
  for (auto it = values.begin(); it != values.end(); ++it) {
    auto found = info.schema->byName.find(it.key());
    if (found == info.schema->byName.end()) continue;
    const int i = found->second;
    const auto& p = props[i];
    present |= 1ull << i;
    if (i == info.primaryKey && it->is_null())
      return reject(StoreErrorCode::missingPrimaryKey, "a null primary key");
    if (p.type != StorePropertyType::link) {
      if (!convert(p, *it, row[i], why)) return reject(StoreErrorCode::invalidValue, why);
      continue;
    }
    if (it->is_null()) continue;  // none
    int target = tableByName_.at(p.linkTarget);
    if (it->is_object()) {
      if (!validate(target, *it, error, depth + 1)) return std::nullopt;
      links.emplace_back(i, &*it);
      continue;
    }
    const TableInfo& targetInfo = tables_[target];
    if (targetInfo.primaryKey < 0)
      return reject(StoreErrorCode::invalidValue, "a link by key to a class without one");
    StoreValue key;
    if (!convert(targetInfo.schema->properties[targetInfo.primaryKey], *it, key, why)) {
      return reject(StoreErrorCode::invalidValue, why);
    }
    auto linked = keyForPrimaryKey(target, key);
    if (!linked) return reject(StoreErrorCode::invalidValue, "a link to no record: " + p.name);
    row[i] = StoreValue(StoreLink{*linked});
  }
  if (info.primaryKey >= 0 && row[info.primaryKey].isNone()) {
    return reject(StoreErrorCode::missingPrimaryKey, "no primary key");
  }
  for (auto [i, object] : links) {
    auto linked =
        importRow(tableByName_.at(props[i].linkTarget), *object, policy, error, depth + 1);
    if (!linked) return std::nullopt;
    row[i] = StoreValue(StoreLink{*linked});
  }

  std::optional<int64_t> existing;
  if (info.primaryKey >= 0) existing = keyForPrimaryKey(table, row[info.primaryKey]);
  if (!existing) {
    const StoreDate now = std::chrono::system_clock::now();
    for (size_t i = 0; i < props.size(); ++i) {
      if (!(present & (1ull << i))) row[i] = defaultFor(props[i], now);
    }
    int64_t key = 0;
    if (auto e = insertRow(table, row, &key)) {
      if (error) *error = *e;
      return std::nullopt;
    }
    return key;
  }
  uint64_t mask = present;
  if (info.primaryKey >= 0) mask &= ~(1ull << info.primaryKey);
  if (policy == StoreUpdatePolicy::modified && mask) {
    std::vector<StoreValue> stored;
    bool found = false;
    if (auto e = readRow(table, *existing, stored, &found)) {
      if (error) *error = *e;
      return std::nullopt;
    }
    for (size_t i = 0; i < props.size(); ++i) {
      if ((mask & (1ull << i)) && stored[i] == row[i]) mask &= ~(1ull << i);
    }
  }
  if (mask) {
    if (auto e = updateRow(table, *existing, mask, row)) {
      if (error) *error = *e;
      return std::nullopt;
    }
  }
  return existing;
}

std::optional<Error> StoreCore::insertRow(int table, std::vector<StoreValue>& values,
                                          int64_t* key) {
  TableInfo& info = tables_[table];
  sqlite3_stmt* stmt = info.insert.fresh();
  for (size_t i = 0; i < values.size(); ++i)
    bindValue(stmt, static_cast<int>(i) + 1, values[i], false);
  int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) return sqliteError(db_, rc);
  *key = sqlite3_last_insert_rowid(db_);
  pending_[info.schema->className].inserted.insert(*key);
  ++localEpoch_;
  return std::nullopt;
}

Statement& StoreCore::updateStatement(int table, uint64_t mask) {
  TableInfo& info = tables_[table];
  auto it = info.updates.find(mask);
  if (it != info.updates.end()) return it->second;
  std::string sql = "UPDATE " + info.quotedName + " SET ";
  bool first = true;
  for (size_t i = 0; i < info.schema->properties.size(); ++i) {
    if (!(mask & (1ull << i))) continue;
    sql += (first ? "" : ", ") + quoteIdentifier(info.schema->properties[i].name) + " = ?";
    first = false;
  }
  sql += " WHERE _k = ?";
  return info.updates.emplace(mask, Statement(db_, sql)).first->second;
}

std::optional<Error> StoreCore::updateRow(int table, int64_t key, uint64_t mask,
                                          const std::vector<StoreValue>& values) {
  Statement& statement = updateStatement(table, mask);
  if (!statement.ok()) return sqliteError(db_, statement.prepareResult());
  sqlite3_stmt* stmt = statement.fresh();
  int n = 1;
  for (size_t i = 0; i < values.size(); ++i) {
    if (mask & (1ull << i)) bindValue(stmt, n++, values[i], false);
  }
  sqlite3_bind_int64(stmt, n, key);
  int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) return sqliteError(db_, rc);
  pending_[tables_[table].schema->className].modified[key] |= mask;
  ++localEpoch_;
  return std::nullopt;
}

std::optional<Error> StoreCore::readRow(int table, int64_t key, std::vector<StoreValue>& out,
                                        bool* found) {
  TableInfo& info = tables_[table];
  sqlite3_stmt* stmt = info.selectRow.fresh();
  sqlite3_bind_int64(stmt, 1, key);
  int rc = sqlite3_step(stmt);
  *found = rc == SQLITE_ROW;
  if (rc == SQLITE_ROW) {
    const auto& props = info.schema->properties;
    out.resize(props.size());
    for (size_t i = 0; i < props.size(); ++i)
      out[i] = decodeColumn(stmt, static_cast<int>(i), props[i]);
    rc = SQLITE_DONE;
  }
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) return sqliteError(db_, rc);
  return std::nullopt;
}

std::optional<Error> StoreCore::add(const std::shared_ptr<StoreObject>& object,
                                    std::optional<StoreUpdatePolicy> update) {
  assertOwner();
  if (!object) return storeError(StoreErrorCode::invalidObject, "no record");
  if (writeDepth_ == 0) return storeError(StoreErrorCode::notInWrite, "add outside a write");
  if (object->core_.get() == this) return std::nullopt;
  if (object->core_) return storeError(StoreErrorCode::invalidObject, "a record of another store");
  int table = tableIndex(object->objectSchema().className);
  if (table < 0) return storeError(StoreErrorCode::unknownClass, object->objectSchema().className);
  const auto& props = tables_[table].schema->properties;
  const StoreDate now = std::chrono::system_clock::now();
  if (object->values_.empty()) {
    object->values_.resize(props.size());
    for (size_t i = 0; i < props.size(); ++i) object->values_[i] = defaultFor(props[i], now);
  }
  for (auto& [index, target] : object->pendingLinks_) {
    if (!target) continue;
    if (auto e = add(target, update)) return e;
    object->values_[index] = StoreValue(StoreLink{target->key_});
  }
  const TableInfo& info = tables_[table];
  std::optional<int64_t> existing;
  if (info.primaryKey >= 0) existing = keyForPrimaryKey(table, object->values_[info.primaryKey]);
  int64_t key = 0;
  if (existing) {
    if (!update) return storeError(StoreErrorCode::primaryKeyExists, "the primary key is stored");
    uint64_t mask = props.size() == 64 ? ~0ull : (1ull << props.size()) - 1;
    mask &= ~(1ull << info.primaryKey);
    if (*update == StoreUpdatePolicy::modified) {
      std::vector<StoreValue> stored;
      bool found = false;
      if (auto e = readRow(table, *existing, stored, &found)) return e;
      for (size_t i = 0; i < props.size(); ++i) {
        if ((mask & (1ull << i)) && stored[i] == object->values_[i]) mask &= ~(1ull << i);
      }
    }
    if (mask) {
      if (auto e = updateRow(table, *existing, mask, object->values_)) return e;
    }
    key = *existing;
  } else {
    if (auto e = insertRow(table, object->values_, &key)) return e;
  }
  object->pendingLinks_.clear();
  attach(*object, table, key);
  return std::nullopt;
}

void StoreCore::setProperty(StoreObject& object, int index, StoreValue value) {
  assertOwner();
  if (writeDepth_ == 0) {
    throw std::invalid_argument("Attempting to modify a record outside of a write transaction");
  }
  const TableInfo& info = tables_[object.table_];
  if (index < 0 || index >= static_cast<int>(info.schema->properties.size())) {
    throw std::invalid_argument("No such property in " + info.schema->className);
  }
  const auto& p = info.schema->properties[index];
  if (!fits(p, value)) throw std::invalid_argument("A value of the wrong type for " + p.name);
  if (object.isInvalidated()) throw std::invalid_argument("The record was deleted");
  value = normalized(p, std::move(value));
  bool warm = object.cacheIsWarm();
  std::vector<StoreValue> row(info.schema->properties.size());
  row[index] = value;
  if (auto e = updateRow(object.table_, object.key_, 1ull << index, row))
    return;  // reported at commit
  if (warm) {
    object.values_[index] = std::move(value);
    object.cacheEpoch_ = localEpoch_;
  }
}

std::optional<Error> StoreCore::deleteKeys(int table, const std::vector<int64_t>& keys) {
  assertOwner();
  if (writeDepth_ == 0) return storeError(StoreErrorCode::notInWrite, "delete outside a write");
  TableInfo& info = tables_[table];
  auto& changes = pending_[info.schema->className];
  for (int64_t key : keys) {
    sqlite3_stmt* stmt = info.deleteRow.fresh();
    sqlite3_bind_int64(stmt, 1, key);
    int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) return sqliteError(db_, rc);
    if (sqlite3_changes(db_) == 0) continue;
    changes.deleted.insert(key);
    changes.modified.erase(key);
    // Links to the deleted record become none.
    for (auto [sourceTable, property] : info.incomingLinks) {
      const TableInfo& source = tables_[sourceTable];
      const std::string column = quoteIdentifier(source.schema->properties[property].name);
      Statement nullify(db_, "UPDATE " + source.quotedName + " SET " + column + " = NULL WHERE " +
                                 column + " = ? RETURNING _k");
      if (!nullify.ok()) return sqliteError(db_, nullify.prepareResult());
      sqlite3_bind_int64(nullify.fresh(), 1, key);
      auto& sourceChanges = pending_[source.schema->className];
      while ((rc = sqlite3_step(nullify.get())) == SQLITE_ROW) {
        sourceChanges.modified[sqlite3_column_int64(nullify.get(), 0)] |= 1ull << property;
      }
      if (rc != SQLITE_DONE) return sqliteError(db_, rc);
    }
  }
  ++localEpoch_;
  return std::nullopt;
}

std::optional<Error> StoreCore::deleteAll() {
  assertOwner();
  if (writeDepth_ == 0) return storeError(StoreErrorCode::notInWrite, "delete outside a write");
  for (size_t t = 0; t < tables_.size(); ++t) {
    TableInfo& info = tables_[t];
    auto& changes = pending_[info.schema->className];
    sqlite3_stmt* stmt = info.selectAll.fresh();
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
      changes.deleted.insert(sqlite3_column_int64(stmt, 0));
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) return sqliteError(db_, rc);
    changes.modified.clear();
    rc = execSql(db_, ("DELETE FROM " + info.quotedName).c_str());
    if (rc != SQLITE_OK) return sqliteError(db_, rc);
  }
  ++localEpoch_;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Reads.

void StoreCore::attach(StoreObject& object, int table, int64_t key) {
  object.core_ = shared_from_this();
  object.table_ = table;
  object.key_ = key;
  object.committedVersion_ = &coord_->version;
  object.localEpoch_ = &localEpoch_;
  object.cacheVersion_ = ~0ull;
  object.cacheEpoch_ = ~0ull;
  object.invalidated_ = false;
  object.values_.clear();
}

std::shared_ptr<StoreObject> StoreCore::makeObject(int table, int64_t key) {
  auto object = tables_[table].schema->make();
  attach(*object, table, key);
  return object;
}

std::optional<int64_t> StoreCore::keyForPrimaryKey(int table, const StoreValue& key) {
  TableInfo& info = tables_[table];
  if (info.primaryKey < 0 || key.isNone()) return std::nullopt;
  sqlite3_stmt* stmt = info.selectByPrimaryKey.fresh();
  bindValue(stmt, 1, normalized(info.schema->properties[info.primaryKey], key));
  std::optional<int64_t> result;
  if (sqlite3_step(stmt) == SQLITE_ROW) result = sqlite3_column_int64(stmt, 0);
  sqlite3_reset(stmt);
  return result;
}

void StoreCore::loadRow(const StoreObject& object) {
  assertOwner();
  const uint64_t version = coord_->version.load(std::memory_order_acquire);
  bool found = false;
  if (readRow(object.table_, object.key_, object.values_, &found) || !found) {
    object.invalidated_ = true;  // sticky: row keys are never reused
    object.values_.clear();
  }
  object.cacheVersion_ = version;
  object.cacheEpoch_ = localEpoch_;
}

size_t StoreCore::count(int table) {
  assertOwner();
  Statement stmt(db_, "SELECT count(*) FROM " + tables_[table].quotedName);
  size_t n = 0;
  if (stmt.ok() && sqlite3_step(stmt.fresh()) == SQLITE_ROW)
    n = static_cast<size_t>(sqlite3_column_int64(stmt.get(), 0));
  return n;
}

// ---------------------------------------------------------------------------------------
// Results.

ResultsState::~ResultsState() = default;

int ResultsState::run(std::vector<int64_t>& out) {
  if (!query) {
    const TableInfo& info = core->table(table);
    std::string sql = "SELECT _k FROM " + info.quotedName;
    bindings.clear();
    if (predicate) sql += " WHERE " + predicate->toSql(*info.schema, bindings);
    sql += " ORDER BY ";
    for (const auto& s : sort) {
      if (info.schema->indexOf(s.property) < 0) {
        throw std::invalid_argument("Sort by " + s.property + ", not a property of " +
                                    info.schema->className);
      }
      sql += quoteIdentifier(s.property) + (s.ascending ? " ASC, " : " DESC, ");
    }
    sql += "_k ASC";
    query.emplace(core->db(), sql);
  }
  if (!query->ok()) return query->prepareResult();
  sqlite3_stmt* stmt = query->fresh();
  for (size_t i = 0; i < bindings.size(); ++i)
    bindValue(stmt, static_cast<int>(i) + 1, bindings[i]);
  out.clear();
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) out.push_back(sqlite3_column_int64(stmt, 0));
  sqlite3_reset(stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void ResultsState::ensureKeys() {
  core->assertOwner();
  if (observed) return;
  const uint64_t version = core->committedVersionPointer()->load(std::memory_order_acquire);
  const uint64_t epoch = core->localEpoch();
  if (version == keysVersion && epoch == keysEpoch) return;
  if (run(keys) != SQLITE_OK) keys.clear();
  keysVersion = version;
  keysEpoch = epoch;
}

// ---------------------------------------------------------------------------------------
// Notifications.

void StoreCore::beginReadSnapshot() {
  // In WAL mode a read transaction sees the file as of its first read.
  execSql(db_, "BEGIN; SELECT 1 FROM _kiv_meta LIMIT 1;");
}

void StoreCore::endReadSnapshot() { execSql(db_, "COMMIT"); }

void StoreCore::scheduleRefresh() {
  std::weak_ptr<StoreCore> weak = weak_from_this();
  auto task = [weak] {
    if (auto core = weak.lock()) core->refresh();
  };
  switch (delivery_) {
    case Delivery::mainQueue:
      MainQueue::shared().async(std::move(task));
      break;
    case Delivery::dispatchQueue:
      queue_->async(std::move(task));
      break;
    case Delivery::thread:
      break;  // the owner calls refresh()
  }
}

StoreNotificationToken StoreCore::observeResults(const std::shared_ptr<ResultsState>& state,
                                                 StoreResults::Callback cb) {
  assertOwner();
  auto observer = std::make_shared<ResultsObserver>();
  observer->callback = std::move(cb);
  if (!state->observed) {
    // The keys as of a known version, so that later commits, and only they, are reported.
    uint64_t version;
    {
      std::lock_guard<std::mutex> lock(coord_->mutex);
      observerCount_.fetch_add(1);
      if (writeDepth_ == 0) beginReadSnapshot();
      version = coord_->version.load();
    }
    int rc = state->run(state->keys);
    if (writeDepth_ == 0) endReadSnapshot();
    if (rc != SQLITE_OK) state->keys.clear();
    state->observed = true;
    state->notifiedVersion = version;
    bool listed = std::any_of(observedResults_.begin(), observedResults_.end(),
                              [&](const auto& w) { return w.lock() == state; });
    if (!listed) observedResults_.push_back(state);
  } else {
    observerCount_.fetch_add(1);
  }
  state->observers.push_back(observer);

  // The first call, without a change set, posted (a refresh that runs first makes it).
  std::weak_ptr<ResultsState> weakState = state;
  std::weak_ptr<ResultsObserver> weakObserver = observer;
  auto initial = [weakState, weakObserver] {
    auto s = weakState.lock();
    auto o = weakObserver.lock();
    if (!s || !o || !o->alive || o->initialDone) return;
    o->initialDone = true;
    o->callback(StoreResults(s), std::nullopt, std::nullopt);
  };
  switch (delivery_) {
    case Delivery::mainQueue:
      MainQueue::shared().async(std::move(initial));
      break;
    case Delivery::dispatchQueue:
      queue_->async(std::move(initial));
      break;
    case Delivery::thread:
      break;  // delivered by the next refresh()
  }

  std::weak_ptr<StoreCore> weakCore = weak_from_this();
  // The token keeps the result alive: observation lasts as long as the token.
  return StoreNotificationToken([weakCore, state, observer] {
    observer->alive = false;
    auto core = weakCore.lock();
    if (core) core->observerCount_.fetch_sub(1);
    if (auto s = state) {
      auto& list = s->observers;
      list.erase(std::remove(list.begin(), list.end(), observer), list.end());
      // Unobserved again: the result follows the file on every read once more.
      if (list.empty()) {
        s->observed = false;
        s->keysVersion = s->keysEpoch = ~0ull;
      }
    }
  });
}

StoreNotificationToken StoreCore::observeObject(const StoreObject& object,
                                                StoreObject::Callback cb) {
  assertOwner();
  auto observer = std::make_shared<ObjectObserver>();
  observer->table = object.table_;
  observer->key = object.key_;
  observer->callback = std::move(cb);
  {
    std::lock_guard<std::mutex> lock(coord_->mutex);
    observerCount_.fetch_add(1);
    observer->version = coord_->version.load();
  }
  objectObservers_.push_back(observer);
  std::weak_ptr<StoreCore> weakCore = weak_from_this();
  return StoreNotificationToken([weakCore, observer] {
    if (!observer->alive) return;
    observer->alive = false;
    if (auto core = weakCore.lock()) core->observerCount_.fetch_sub(1);
  });
}

void StoreCore::refresh() {
  assertOwner();
  if (writeDepth_ > 0 || refreshing_) return;
  refreshing_ = true;
  std::vector<CommitRecord> records;
  uint64_t version;
  {
    std::lock_guard<std::mutex> lock(coord_->mutex);
    records.swap(inbox_);
    refreshScheduled_ = false;
    beginReadSnapshot();
    version = coord_->version.load();
  }
  auto mergedSince = [&](uint64_t since, const std::string& className, TableChanges& out) {
    bool any = false;
    for (const auto& record : records) {
      if (record.version <= since) continue;
      auto it = record.changes->find(className);
      if (it == record.changes->end() || it->second.empty()) continue;
      out.merge(it->second);
      any = true;
    }
    return any;
  };

  std::vector<std::function<void()>> deliveries;
  observedResults_.erase(std::remove_if(observedResults_.begin(), observedResults_.end(),
                                        [](auto& w) {
                                          auto s = w.lock();
                                          return !s || !s->observed;
                                        }),
                         observedResults_.end());
  for (auto& weak : observedResults_) {
    auto state = weak.lock();
    if (!state || state->observers.empty()) continue;
    const TableInfo& info = tables_[state->table];
    TableChanges own;
    bool changed = mergedSince(state->notifiedVersion, info.schema->className, own);
    // Modifications of linked records.
    std::unordered_set<int64_t> linkedChanged;
    for (auto [property, target] : info.outgoingLinks) {
      TableChanges targetChanges;
      if (!mergedSince(state->notifiedVersion, tables_[target].schema->className, targetChanges))
        continue;
      if (targetChanges.modified.empty()) continue;
      changed = true;
      std::string sql = "SELECT _k FROM " + info.quotedName + " WHERE " +
                        quoteIdentifier(info.schema->properties[property].name) + " = ?";
      Statement stmt(db_, sql);
      for (const auto& [targetKey, mask] : targetChanges.modified) {
        sqlite3_bind_int64(stmt.fresh(), 1, targetKey);
        while (sqlite3_step(stmt.get()) == SQLITE_ROW)
          linkedChanged.insert(sqlite3_column_int64(stmt.get(), 0));
      }
    }
    bool pendingInitial = false;
    for (auto& o : state->observers) pendingInitial = pendingInitial || !o->initialDone;
    state->notifiedVersion = version;
    if (!changed && !pendingInitial) continue;

    std::vector<int64_t> newKeys;
    int rc = state->run(newKeys);
    std::optional<StoreChangeSet> changes;
    std::optional<Error> error;
    if (rc != SQLITE_OK) {
      error = sqliteError(db_, rc);
      changes = StoreChangeSet{};
    } else {
      if (changed) {
        std::function<bool(int64_t)> modified;
        if (!own.modified.empty() || !linkedChanged.empty()) {
          modified = [&own, &linkedChanged](int64_t key) {
            return own.modified.count(key) > 0 || linkedChanged.count(key) > 0;
          };
        }
        changes = computeStoreChangeSet(state->keys, newKeys, modified);
      }
      state->keys = std::move(newKeys);
    }
    for (auto& o : state->observers) {
      if (!o->initialDone) {
        o->initialDone = true;
        deliveries.push_back([state, o] {
          if (o->alive) o->callback(StoreResults(state), std::nullopt, std::nullopt);
        });
      } else if (error || (changes && !changes->empty())) {
        deliveries.push_back([state, o, changes, error] {
          if (o->alive) o->callback(StoreResults(state), changes, error);
        });
      }
    }
  }

  objectObservers_.erase(std::remove_if(objectObservers_.begin(), objectObservers_.end(),
                                        [](auto& o) { return !o->alive; }),
                         objectObservers_.end());
  for (auto& observer : objectObservers_) {
    TableChanges own;
    const TableInfo& info = tables_[observer->table];
    bool changed = mergedSince(observer->version, info.schema->className, own);
    observer->version = version;
    if (!changed) continue;
    if (own.deleted.count(observer->key)) {
      observer->alive = false;
      observerCount_.fetch_sub(1);
      deliveries.push_back([observer] { observer->callback(true, {}, std::nullopt); });
      continue;
    }
    auto it = own.modified.find(observer->key);
    if (it == own.modified.end() || it->second == 0) continue;
    auto names = namesOf(*info.schema, it->second);
    deliveries.push_back([observer, names] {
      if (observer->alive) observer->callback(false, names, std::nullopt);
    });
  }
  endReadSnapshot();
  refreshing_ = false;
  auto self = shared_from_this();  // observers may release the last outside reference
  for (auto& delivery : deliveries) delivery();
}

}  // namespace kiv::store_internal
