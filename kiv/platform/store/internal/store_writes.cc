// Writes of a handle: transactions, the JSON import, add, setters and deletions, with the
// tracking of what each write changed for the notifier.

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "kiv/platform/json/json_reader.h"
#include "kiv/platform/store/internal/store_core.h"
#include "kiv/platform/store/internal/store_values.h"
#include "kiv/platform/time/iso8601.h"

namespace kiv::store_internal {
namespace {

// Carries out the writes of a store handle in SQLite transactions and collects what they changed.
// The outermost write begins the transaction, nested ones run inside it, and a group can give each
// of its direct writes a savepoint. Imports, adds, setters and deletions note the touched rows in
// pending_, which is published under the coordinator's mutex once the commit succeeds and dropped
// when the transaction is rolled back. localEpoch_ rises with row changes and rollbacks, so that
// values cached under an earlier epoch count as stale. Inserts go through checkRowKeys first,
// which keeps the keys of rolled back rows from being handed out again.
constexpr int kMaxLinkDepth = 16;

}  // namespace

// Picks one of three ways to run the block: as a direct write of a group, as a nested write that
// shares the enclosing transaction, or as a transaction of its own. A returned error means the
// block's changes are undone, or will be when the enclosing transaction ends.
std::optional<Error> StoreCore::write(const std::function<void()>& block) {
  assertOwner();
  // Depth 1 is the group's own body. writeInGroup raises the depth to 2, so a write nested in a
  // group's write takes the next branch and gets no savepoint of its own.
  if (grouping_ && writeDepth_ == 1) return writeInGroup(block);
  if (writeDepth_ > 0) {
    ++writeDepth_;
    // Remembered so that a failure is reported to the nested write whose block caused it. If one
    // nested write failed and a second then runs without a new error, the second returns none,
    // though the outer write still rolls back both.
    const bool failedBefore = writeFailure_.has_value();
    // A destructor lowers the depth so that it is also restored when the block throws.
    struct Guard {
      int& depth;
      ~Guard() { --depth; }
    } guard{writeDepth_};
    block();
    // The outer write rolls back too; a nested caller learns of it here.
    if (!failedBefore && writeFailure_) return writeFailure_;
    return std::nullopt;
  }
  return transaction(block, false);
}

// Runs the body as one transaction in which each direct write reports its own failure. With
// savepoints, a failed write leaves the others standing; without them, it costs the whole group.
// writeFailed is set to true just in the second case, which lets the caller tell a failed write
// from a failed begin or commit.
std::optional<Error> StoreCore::groupWrites(const std::function<void()>& body, bool savepoints,
                                            bool* writeFailed) {
  assertOwner();
  if (writeFailed) *writeFailed = false;
  if (writeDepth_ > 0) {  // inside a write: its writes join that one
    body();
    return std::nullopt;
  }
  struct Mode {
    StoreCore& core;
    // Savepoints are the mode between groups; the destructor brings it back even if the body
    // throws.
    ~Mode() { core.groupSavepoints_ = true; }
  } mode{*this};
  groupSavepoints_ = savepoints;
  groupWriteFailed_ = false;
  auto failure = transaction(body, true);
  if (writeFailed) *writeFailed = groupWriteFailed_;
  return failure;
}

// Begins, runs the block, then commits and publishes or rolls back. Failures inside the block do
// not stop it: they are left in writeFailure_ or groupFailure_ and looked at once the block has
// returned. An exception rolls back as well and goes on to the caller.
std::optional<Error> StoreCore::transaction(const std::function<void()>& block, bool group) {
  int rc = control(Control::beginImmediate);
  if (rc != SQLITE_OK) return stepFailure(rc);
  // Makes the key check of every table out of date, because another connection may have changed
  // the sequence table since the last transaction.
  ++keysChecks_;
  // Set after the begin has succeeded, so that a failed begin leaves the handle outside a write.
  writeDepth_ = 1;
  grouping_ = group;
  groupFailure_.reset();
  writeFailure_.reset();
  pending_.clear();
  auto abandon = [&] {
    writeDepth_ = 0;
    grouping_ = false;
    // No other handle commits between the rollback and the reads again: a result read
    // now is what it was when the write began.
    std::vector<std::shared_ptr<ResultsState>> held;  // released after the lock
    std::lock_guard<std::mutex> lock(coord_->mutex);
    control(Control::rollback);
    pending_.clear();
    ++localEpoch_;
    forgetUncommittedReads(held);
  };
  try {
    block();
  } catch (...) {
    abandon();
    writeFailure_.reset();
    throw;
  }
  // writeInGroup clears writeFailure_ before it returns, so a failure that dooms the whole group
  // is carried here in groupFailure_ and turned into the failure of the transaction.
  if (groupFailure_) writeFailure_ = std::move(groupFailure_);
  if (writeFailure_) {
    abandon();
    auto failure = std::move(writeFailure_);
    // A moved-from optional still counts as holding a value; without the reset it would keep
    // reporting a failure.
    writeFailure_.reset();
    return failure;
  }
  writeDepth_ = 0;
  grouping_ = false;
  // Declared outside the locked block so that the references to other handles are dropped after
  // the mutex is released.
  std::vector<std::shared_ptr<StoreCore>> toSchedule, keepAlive;
  {
    // One lock covers the commit and the publishing, so handles that commit under this mutex
    // publish their changes in the order of their commits.
    std::lock_guard<std::mutex> lock(coord_->mutex);
    rc = control(Control::commit);
    if (rc == SQLITE_OK) {
      bool changed = false;
      // An entry in pending_ may be empty: deleteKeys creates one for its class even if none of
      // the keys exists. Such a write publishes nothing.
      for (auto& [name, changes] : pending_) changed = changed || !changes.empty();
      if (changed) toSchedule = coord_->publishLocked(std::move(pending_), keepAlive);
    }
  }
  pending_.clear();
  ++localEpoch_;
  if (rc != SQLITE_OK) {
    // The error is taken before the rollback, as a later SQLite call replaces the connection's
    // last error message.
    Error e = stepFailure(rc);
    std::vector<std::shared_ptr<ResultsState>> held;
    std::lock_guard<std::mutex> lock(coord_->mutex);
    control(Control::rollback);
    forgetUncommittedReads(held);
    return e;
  }
  // Refreshes are scheduled once the mutex is free, and after this handle has left its write.
  for (auto& handle : toSchedule) handle->scheduleRefresh();
  return std::nullopt;
}

// Runs one direct write of a group. With a savepoint, its changes gather in an empty pending_ and
// join the earlier ones at the end; a failure drops them and puts the earlier ones back.
// writeFailure_ is cleared on the way out, so the next write of the group starts without it.
std::optional<Error> StoreCore::writeInGroup(const std::function<void()>& block) {
  // SQLite gave up the group's transaction (a write now would commit on its own), or a
  // write of a group without savepoints failed.
  if (groupFailure_) return groupFailure_;
  // In a savepoint a failing write takes back only its own changes. Without one (a group
  // of writes that seldom fail) its failure costs the group its transaction, rolled back
  // as the group ends, and the writes after it fail at once.
  const bool savepoint = groupSavepoints_;
  int rc = savepoint ? control(Control::savepoint) : SQLITE_OK;
  // Without its savepoint the write does not start. The group itself goes on, since nothing of
  // this write has to be undone.
  if (rc != SQLITE_OK) {
    noteCorruption(rc);
    return sqliteError(db_, rc);
  }
  ++writeDepth_;
  // This write's changes apart, so that its failure takes back only its own.
  ChangeMap group;
  // From here pending_ is empty and group holds what the earlier writes of the group changed.
  if (savepoint) group.swap(pending_);
  auto undo = [&](const Error& failure) {
    if (!savepoint) {
      groupFailure_ = failure;
      groupWriteFailed_ = true;
      return;
    }
    // Autocommit being on means that SQLite has already ended the transaction by itself, as it may
    // do on errors such as a full disk. There is no savepoint left to return to, so the whole
    // group is marked as failed.
    if (sqlite3_get_autocommit(db_)) {
      groupFailure_ = failure;
    } else {
      // Rolling back to a savepoint undoes its changes but leaves it on SQLite's stack; the
      // release takes it off.
      control(Control::rollbackTo);
      control(Control::release);
      // The rollback may also have undone a raise of the key sequence made by checkRowKeys in this
      // write, so the next insert must check again.
      ++keysChecks_;
    }
    // Puts the earlier writes' changes back in place and leaves the failed write's changes to die
    // with group.
    pending_.swap(group);
    ++localEpoch_;
    std::vector<std::shared_ptr<ResultsState>> held;
    forgetUncommittedReads(held);
  };
  try {
    block();
  } catch (...) {
    --writeDepth_;
    // The exception carries no store error, so a generic abort stands in for it. It matters if the
    // group's body catches the exception and goes on: without savepoints, the writes that follow
    // then return this error.
    undo(sqliteError(db_, SQLITE_ABORT));
    writeFailure_.reset();
    throw;
  }
  --writeDepth_;
  // A release that fails is handled like a failed write, and so goes through undo below.
  if (savepoint && !writeFailure_ && (rc = control(Control::release)) != SQLITE_OK)
    writeFailure_ = sqliteError(db_, rc);
  if (writeFailure_) {
    Error failure = std::move(*writeFailure_);
    writeFailure_.reset();
    undo(failure);
    return failure;
  }
  if (savepoint) {
    // The changes of this write are merged onto the earlier ones, in the order the writes ran, and
    // the swap makes the sum the new pending_.
    for (auto& [name, changes] : pending_) group[name].merge(changes);
    pending_.swap(group);
  }
  return std::nullopt;
}

// Gives the handles that share this coordinator one counter per class, holding the highest row key
// handed out. The mutex guards the map alone; the atomic itself is read and raised without it. A
// class seen for the first time starts at 0.
std::shared_ptr<std::atomic<int64_t>> FileCoordinator::lastKey(const std::string& className) {
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = lastKeys_[className];
  if (!slot) slot = std::make_shared<std::atomic<int64_t>>(0);
  return slot;
}

// Reruns the observed results whose rows were read during the write, so that they no longer show
// changes that were rolled back. It must follow the rollback. The states go into held so that a
// last reference is not dropped while the caller holds the mutex. A rerun that fails is passed to
// noteCorruption and does not stop the others.
void StoreCore::forgetUncommittedReads(std::vector<std::shared_ptr<ResultsState>>& held) {
  for (const auto& weak : observedResults_) {
    auto state = weak.lock();
    if (!state || !state->rowsIncludeUncommitted) continue;
    if (int rc = state->run(); rc != SQLITE_OK) noteCorruption(rc);
    held.push_back(std::move(state));
  }
}

// Makes sure that SQLite's sequence for the table is not behind the highest key handed out. A
// rollback takes the sequence back, but not the shared counter. If keys 10 to 12 were rolled back,
// the sequence says 9 and the counter 12; raising it to 12 makes the next insert use 13 and not a
// key that a reader may have seen for another record.
std::optional<Error> StoreCore::checkRowKeys(int table) {
  TableInfo& info = tables_[table];
  // One check lasts until keysChecks_ moves on, which happens with a new transaction or a rollback
  // to a savepoint.
  if (info.keysChecked == keysChecks_) return std::nullopt;
  // Inside the transaction no other connection writes: once checked, the counter stays.
  auto prepared = [&](Statement& statement, const char* sql) {
    if (!statement.ok()) statement = Statement(db_, sql);
    return statement.ok();
  };
  if (!prepared(sequence_, "SELECT seq FROM sqlite_sequence WHERE name = ?"))
    return stepFailure(sequence_.prepareResult());
  sqlite3_stmt* stmt = sequence_.fresh();
  const std::string& name = info.schema->className;
  sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_STATIC);
  int rc = sqlite3_step(stmt);
  // SQLite adds a table's row to sqlite_sequence with its first insert. Until then there is
  // nothing to update, and a raise has to insert the row.
  const bool listed = rc == SQLITE_ROW;
  // Read before the reset, after which the column is no longer available.
  const int64_t counted = listed ? sqlite3_column_int64(stmt, 0) : 0;
  sqlite3_reset(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return stepFailure(rc);
  const int64_t last = info.lastKey->load();
  if (last > counted) {
    Statement& raise = listed ? raiseSequence_ : addSequence_;
    if (!prepared(raise, listed ? "UPDATE sqlite_sequence SET seq = ?1 WHERE name = ?2"
                                : "INSERT INTO sqlite_sequence(seq, name) VALUES(?1, ?2)"))
      return stepFailure(raise.prepareResult());
    stmt = raise.fresh();
    sqlite3_bind_int64(stmt, 1, last);
    sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_STATIC);
    rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) return stepFailure(rc);
  }
  // Reached when the steps above succeeded; after an error the next insert checks again.
  info.keysChecked = keysChecks_;
  return std::nullopt;
}

// Chooses the value of a property nobody set: the current time if asked for, then the declared
// default, then none where none is allowed, and last the empty value of the type. The caller
// passes the time in, so that the properties of a record filled with it get the same instant.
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

// Turns a JSON value into a value of the property without writing. On success out is set; on
// failure why holds the reason and the caller adds the class name. The numeric cases produce the
// normalized type directly, so an integer for a double property is already a double here.
bool StoreCore::convert(const StorePropertySchema& p, const nlohmann::json& v, StoreValue& out,
                        std::string& why) {
  // Comes before the null check because a JSON property accepts any JSON, null included.
  if (p.type == StorePropertyType::json) {
    out = StoreValue::json(v);
    return true;
  }
  if (v.is_null()) {
    // A null list becomes an empty list, even where the property is optional and could hold none.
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
      // The integers 0 and 1 are accepted as booleans; 2 falls through to the error at the end.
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
        // A number is a count of seconds, fractions included: 1.5 is one and a half seconds after
        // the epoch of StoreDate. The limit is checked before the cast, because 9.2e9 seconds are
        // 9.2e18 nanoseconds, just under the 64-bit maximum of about 9.22e18.
        double seconds = v.get<double>();
        if (std::isfinite(seconds) && std::fabs(seconds) < 9.2e9) {
          out = StoreValue(StoreDate(std::chrono::duration_cast<StoreDate::duration>(
              std::chrono::duration<double>(seconds))));
          return true;
        }
      }
      break;
    case StorePropertyType::bytes:
      // Parsed JSON text has no binary values, so bytes arrive here from JSON built in code or
      // read from a binary format; a string is refused.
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
          // One bad entry refuses the whole list, whereas decodeColumn skips such entries when it
          // reads.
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

// Checks a nested record in full without writing, so that importRow can refuse a bad record before
// it stores any part of it. A link given by key must name a record that is already there; one that
// the same import would create further on does not count.
bool StoreCore::validate(int table, const nlohmann::json& values, std::optional<Error>* error,
                         int depth) {
  const TableInfo& info = tables_[table];
  auto reject = [&](StoreErrorCode code, std::string why) {
    if (error) *error = storeError(code, info.schema->className + ": " + why);
    return false;
  };
  // The outermost record has depth 0, so links may go down to depth 16 and the seventeenth level
  // is refused. The limit also bounds the recursion.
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
    // Keys the schema does not know are ignored, so input may carry more than the class stores.
    if (found == info.schema->byName.end()) continue;
    const auto& p = info.schema->properties[found->second];
    if (p.type == StorePropertyType::link) {
      if (it->is_null()) continue;
      int target = tableByName_.at(p.linkTarget);
      if (it->is_object()) {
        // The inner call fills in the error, which therefore names the class where the problem
        // lies.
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

// Imports the JSON as a new or updated row and returns its record. On a refusal it returns null
// with the reason in error, if the caller passed one.
std::shared_ptr<StoreObject> StoreCore::createOrUpdate(int table, const nlohmann::json& values,
                                                       StoreUpdatePolicy policy,
                                                       const StoreAlsoSet& alsoSet,
                                                       std::optional<Error>* error) {
  assertOwner();
  if (!writable()) {
    if (error) *error = storeError(StoreErrorCode::notInWrite, "createOrUpdate outside a write");
    return nullptr;
  }
  const auto& props = tables_[table].schema->properties;
  // Checked before the import, which then normalizes these values and uses their indexes without
  // another look. The primary key cannot be set this way.
  for (const auto& [index, value] : alsoSet) {
    if (index < 0 || index >= static_cast<int>(props.size()) ||
        index == tables_[table].primaryKey || !valueFitsProperty(props[index], value)) {
      if (error)
        *error = storeError(StoreErrorCode::invalidValue,
                            tables_[table].schema->className + ": a value it cannot take");
      return nullptr;
    }
  }
  // Filled in when a row was inserted. After an update it stays empty, as the row may hold
  // properties the JSON did not mention, and the record starts without cached values.
  std::vector<StoreValue> inserted;
  auto key = importRow(table, values, policy, error, 0, &alsoSet, &inserted);
  if (!key) return nullptr;
  auto object = makeObject(table, *key);
  if (!inserted.empty()) {
    // A new row's values are all known: the record reads them, and setters that write
    // them again, without asking SQLite.
    object->values_ = std::move(inserted);
    object->cacheVersion_ = coord_->version.load(std::memory_order_acquire);
    // Taken after the import, whose insert raised the epoch; an earlier number would make the
    // values stale from the start.
    object->cacheEpoch_ = localEpoch_;
  }
  return object;
}

// Works in two passes. The first converts the values and validates nested records without writing;
// the second imports the nested records, whose keys this row needs, and then inserts or updates
// the row itself. Returns the row's key, or none with the reason in error.
std::optional<int64_t> StoreCore::importRow(int table, const nlohmann::json& values,
                                            StoreUpdatePolicy policy, std::optional<Error>* error,
                                            int depth, const StoreAlsoSet* alsoSet,
                                            std::vector<StoreValue>* insertedRow) {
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
  // One bit per property that was given a value. It separates a property set to null from one left
  // out: the first is written as none, the second gets its default in a new row and is untouched
  // in an update.
  uint64_t present = 0;
  std::string why;
  // Points into values, which outlives this call, so nested objects are not copied between the
  // passes.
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
  if (alsoSet) {
    for (const auto& [i, value] : *alsoSet) {
      // Applied after the conversions, so it replaces the converted JSON value of the same
      // property.
      row[i] = normalized(props[i], value);
      present |= 1ull << i;
    }
  }
  for (auto [i, object] : links) {
    auto linked =
        importRow(tableByName_.at(props[i].linkTarget), *object, policy, error, depth + 1);
    if (!linked) return std::nullopt;
    row[i] = StoreValue(StoreLink{*linked});
  }

  std::optional<int64_t> existing;
  // Looked up after the nested imports, because one of them may have stored a record with this
  // very primary key. It is then updated and not inserted a second time.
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
    if (insertedRow) *insertedRow = std::move(row);
    return key;
  }
  uint64_t mask = present;
  // The row was found by its primary key, so that column needs no write.
  if (info.primaryKey >= 0) mask &= ~(1ull << info.primaryKey);
  // Under this policy, properties that already hold the new value are taken out of the mask. If
  // bits 1 and 2 are set and property 1 is equal, just bit 2 is written and reported. An empty
  // mask means no update and no change.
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

// Inserts a full row, with one value per property in schema order, and reports the new key. The
// sequence check has to come first, since the insert takes its key from that sequence.
std::optional<Error> StoreCore::insertRow(int table, std::vector<StoreValue>& values,
                                          int64_t* key) {
  TableInfo& info = tables_[table];
  if (auto e = checkRowKeys(table)) return e;
  sqlite3_stmt* stmt = info.insert.fresh();
  for (size_t i = 0; i < values.size(); ++i)
    bindValue(stmt, static_cast<int>(i) + 1, values[i], false);
  int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) return stepFailure(rc);
  *key = sqlite3_last_insert_rowid(db_);
  int64_t last = info.lastKey->load();
  // Raises the shared counter but does not lower it. A failed exchange reloads last: with key 9
  // and a counter at 7, the loop stores 9, or stops if another handle has meanwhile stored 9 or
  // more.
  while (last < *key && !info.lastKey->compare_exchange_weak(last, *key)) {
  }
  pending_[info.schema->className].inserted.insert(*key);
  ++localEpoch_;
  return std::nullopt;
}

// Records which properties of a row were written and, for those in valuedMask, the value as the
// column will read back. A refresh can then place the row without reading it. Where
// storedSortValue cannot tell the value, just the change is noted.
void StoreCore::noteWritten(int table, int64_t key, uint64_t mask,
                            const std::vector<StoreValue>& values) {
  const TableInfo& info = tables_[table];
  auto& changes = pending_[info.schema->className];
  changes.noteModified(key, mask);
  const uint64_t valued = mask & info.valuedMask;
  if (!valued) return;
  const auto& props = info.schema->properties;
  for (size_t i = 0; i < props.size() && i < values.size(); ++i) {
    if (!(valued & (1ull << i))) continue;
    SortValue stored;
    if (storedSortValue(props[i], values[i], stored))
      changes.noteValue(key, static_cast<int>(i), std::move(stored));
  }
}

// Builds the UPDATE for a set of properties once and keeps it under its mask. Bits 0 and 2 give
// two assignments, in property order, followed by the row key; updateRow binds in the same order.
// The mask must not be zero, as the SET list would be empty, and callers test for that.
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
  if (!statement.ok()) return stepFailure(statement.prepareResult());
  sqlite3_stmt* stmt = statement.fresh();
  int n = 1;
  for (size_t i = 0; i < values.size(); ++i) {
    // n counts the bound placeholders and not the properties, so it ends at the position of the
    // row key.
    if (mask & (1ull << i)) bindValue(stmt, n++, values[i], false);
  }
  sqlite3_bind_int64(stmt, n, key);
  int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) return stepFailure(rc);
  // Noted after the step has succeeded, so a failed update leaves no trace in the changes.
  noteWritten(table, key, mask, values);
  // The row last read is this one: it now holds what was written (the values are the
  // normalized ones the row reads back as), so a record reloading it after the write
  // reads no row.
  RowRead& last = lastRowRead_;
  // Compared before the epoch is raised, as the row kept from the last read is valid for the old
  // epoch. If it is this row, the written values are patched in and it moves on to the new epoch.
  const bool current = last.table == table && last.key == key && last.epoch == localEpoch_;
  ++localEpoch_;
  if (current) {
    for (size_t i = 0; i < values.size() && i < last.values.size(); ++i) {
      if (mask & (1ull << i)) last.values[i] = values[i];
    }
    last.epoch = localEpoch_;
  }
  return std::nullopt;
}

// Stores a record that belongs to no store yet and attaches it. A record already in this store is
// left alone and counts as a success. Without an update policy, a primary key that is already
// stored is an error; with one, that row is overwritten and the record attached to it.
std::optional<Error> StoreCore::add(const std::shared_ptr<StoreObject>& object,
                                    std::optional<StoreUpdatePolicy> update) {
  assertOwner();
  if (!object) return storeError(StoreErrorCode::invalidObject, "no record");
  if (!writable()) return storeError(StoreErrorCode::notInWrite, "add outside a write");
  if (object->core_.get() == this) return std::nullopt;
  if (object->core_) return storeError(StoreErrorCode::invalidObject, "a record of another store");
  int table = tableIndex(object->objectSchema().className);
  if (table < 0) return storeError(StoreErrorCode::unknownClass, object->objectSchema().className);
  const auto& props = tables_[table].schema->properties;
  const StoreDate now = std::chrono::system_clock::now();
  // No values at all means that nothing was set on the record, so each property takes its default.
  if (object->values_.empty()) {
    object->values_.resize(props.size());
    for (size_t i = 0; i < props.size(); ++i) object->values_[i] = defaultFor(props[i], now);
  }
  for (auto& [index, target] : object->pendingLinks_) {
    if (!target) continue;
    // Link targets are stored first, because the link column holds the key that the target gets on
    // insertion.
    if (auto e = add(target, update)) return e;
    object->values_[index] = StoreValue(StoreLink{target->key_});
  }
  const TableInfo& info = tables_[table];
  std::optional<int64_t> existing;
  if (info.primaryKey >= 0) existing = keyForPrimaryKey(table, object->values_[info.primaryKey]);
  int64_t key = 0;
  if (existing) {
    if (!update) return storeError(StoreErrorCode::primaryKeyExists, "the primary key is stored");
    // Shifting a 64-bit one by 64 is undefined, so a class with 64 properties gets its mask apart.
    // Three properties give binary 111.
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
  // Comes last, so that a failed write leaves the record unattached.
  attach(*object, table, key);
  return std::nullopt;
}

// The gate for setters: it throws std::invalid_argument where add and the deletions return an
// error. The index is checked before it is used to look up the property.
StoreValue StoreCore::checkedValue(StoreObject& object, int index, StoreValue value) {
  assertOwner();
  if (!writable()) {
    throw std::invalid_argument("Attempting to modify a record outside of a write transaction");
  }
  const TableInfo& info = tables_[object.table_];
  if (index < 0 || index >= static_cast<int>(info.schema->properties.size())) {
    throw std::invalid_argument("No such property in " + info.schema->className);
  }
  const auto& p = info.schema->properties[index];
  if (!valueFitsProperty(p, value))
    throw std::invalid_argument("A value of the wrong type for " + p.name);
  if (object.isInvalidated()) throw std::invalid_argument("The record was deleted");
  return normalized(p, std::move(value));
}

void StoreCore::setProperty(StoreObject& object, int index, StoreValue value) {
  std::vector<std::pair<int, StoreValue>> one;
  one.emplace_back(index, std::move(value));
  setProperties(object, std::move(one));
}

void StoreCore::setProperties(StoreObject& object, std::vector<std::pair<int, StoreValue>> values) {
  // Every value is checked before anything is written, as a single setter would be.
  for (auto& [index, value] : values) value = checkedValue(object, index, std::move(value));
  const TableInfo& info = tables_[object.table_];
  object.frozen_ = false;  // whoever writes a record reads what it wrote
  // Read before the writes below, which raise the epoch and would make the cache look stale.
  const bool warm = object.cacheIsWarm();
  std::vector<StoreValue> row(info.schema->properties.size());
  uint64_t mask = 0, unchanged = 0;
  for (auto& [index, value] : values) {
    const uint64_t bit = 1ull << index;
    // Values are compared just with a warm cache; a stale one may differ from the row, so then
    // everything given is written.
    if (warm && object.values_[index] == value) {
      unchanged |= bit;
    } else {
      mask |= bit;
      // A property may be given twice. With 5 cached and the values 5 and then 6, the first marks
      // it unchanged and the second has to take that mark back; row keeps the 6.
      unchanged &= ~bit;
    }
    row[index] = std::move(value);
  }
  // The row holds these values already: nothing to write, but the write still counts as
  // a change of each property, as writing an equal value does.
  if (unchanged) noteWritten(object.table_, object.key_, unchanged, row);
  // A failed update fails the whole write (see stepFailure); the cache keeps the old values.
  if (!mask || updateRow(object.table_, object.key_, mask, row)) return;
  if (warm) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (mask & (1ull << i)) object.values_[i] = std::move(row[i]);
    }
    // The record's own write raised the epoch. Taking the new number keeps the cache warm, which
    // is correct because it now holds what was written.
    object.cacheEpoch_ = localEpoch_;
  }
}

// Deletes rows by key and sets the links that pointed to them to none. Both kinds of change go
// into pending_, the links as modifications of the rows holding them.
std::optional<Error> StoreCore::deleteKeys(int table, const std::vector<int64_t>& keys) {
  assertOwner();
  if (!writable()) return storeError(StoreErrorCode::notInWrite, "delete outside a write");
  TableInfo& info = tables_[table];
  auto& changes = pending_[info.schema->className];
  for (int64_t key : keys) {
    sqlite3_stmt* stmt = info.deleteRow.fresh();
    sqlite3_bind_int64(stmt, 1, key);
    int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) return stepFailure(rc);
    // No row had this key, for example because it is listed twice. That is neither an error nor a
    // change.
    if (sqlite3_changes(db_) == 0) continue;
    ++localEpoch_;  // at once: a later step of this loop may fail and return
    changes.deleted.insert(key);
    changes.forget(key);
    // Links to the deleted record become none.
    for (auto [sourceTable, property] : info.incomingLinks) {
      const TableInfo& source = tables_[sourceTable];
      const std::string column = quoteIdentifier(source.schema->properties[property].name);
      // RETURNING hands back the key of each row whose link was cleared, so these can be noted
      // without a separate query. Column names cannot be bound, hence the statement is built for
      // each link property.
      Statement nullify(db_, "UPDATE " + source.quotedName + " SET " + column + " = NULL WHERE " +
                                 column + " = ? RETURNING _k");
      if (!nullify.ok()) return stepFailure(nullify.prepareResult());
      sqlite3_bind_int64(nullify.fresh(), 1, key);
      auto& sourceChanges = pending_[source.schema->className];
      while ((rc = sqlite3_step(nullify.get())) == SQLITE_ROW) {
        // Inside this loop source is the key of the linking row and hides the table of the same
        // name, which is why the table is reached through tables_.
        const int64_t source = sqlite3_column_int64(nullify.get(), 0);
        sourceChanges.noteModified(source, 1ull << property);
        if (tables_[sourceTable].valuedMask & (1ull << property))
          sourceChanges.noteValue(source, property, SortValue{});  // NULL
      }
      if (rc != SQLITE_DONE) return stepFailure(rc);
    }
  }
  // Link rows may have changed since the epoch was last raised in the loop, so values cached in
  // between go stale too.
  ++localEpoch_;
  return std::nullopt;
}

// Empties every table. Since no row survives in any class, there are no links to clear as in
// deleteKeys.
std::optional<Error> StoreCore::deleteAll() {
  assertOwner();
  if (!writable()) return storeError(StoreErrorCode::notInWrite, "delete outside a write");
  for (size_t t = 0; t < tables_.size(); ++t) {
    TableInfo& info = tables_[t];
    auto& changes = pending_[info.schema->className];
    sqlite3_stmt* stmt = info.selectAll.fresh();
    int rc;
    // The keys are collected first, as the DELETE below does not tell which rows it removed.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
      changes.deleted.insert(sqlite3_column_int64(stmt, 0));
    // Ends the read before the table it runs over is emptied.
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) return stepFailure(rc);
    // Earlier modifications and written values are dropped, because the rows they describe are
    // gone.
    changes.modified.clear();
    changes.written.clear();
    rc = execSql(db_, ("DELETE FROM " + info.quotedName).c_str());
    if (rc != SQLITE_OK) return stepFailure(rc);
  }
  ++localEpoch_;
  return std::nullopt;
}

}  // namespace kiv::store_internal
