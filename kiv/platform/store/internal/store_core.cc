// The handle itself: opening the file (schema, modes, corruption), its tables and
// statements, the reads of rows and keys, and SQLite failures.

#include "kiv/platform/store/internal/store_core.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unordered_set>

#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/store/internal/store_values.h"
#include "kiv/platform/store/internal/unicode_contains.h"

namespace kiv::store_internal {
namespace {

// The class fingerprints are sorted, so listing the same classes in another order gives the same
// text and does not count as a schema change.
std::string fileFingerprint(const StoreConfiguration& config) {
  std::vector<std::string> parts;
  for (const auto* schema : config.objectClasses) parts.push_back(schema->fingerprint());
  std::sort(parts.begin(), parts.end());
  std::string text = "kiv.store.1\n";
  for (const auto& part : parts) text += part + "\n";
  return text;
}

// Left beside a file in which SQLite found corruption: the next open starts it afresh.
std::string corruptionMarker(const std::string& path) { return path + "-corrupt"; }

void removeFiles(const std::string& path) {
  std::error_code ec;
  // remove_all takes a folder planted there with its contents, and a link itself, never
  // what it points to.
  for (const char* suffix : {"", "-wal", "-shm", "-journal", "-corrupt"})
    std::filesystem::remove_all(path + suffix, ec);
}

// Whether something that is not a regular file of this user stands where one of the
// store's files belongs: a folder, a pipe, a link (dangling or not), another user's file.
// SQLite would fail on most of them at every open, and open a link through.
bool holdsForeignFile(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st;
    if (::lstat((path + suffix).c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return true;
  }
  return false;
}

// The library's files are the user's alone. SQLite gives the -wal and -shm files the
// main file's mode, so the main file is made 0600 before SQLite opens it; files that an
// earlier version made with a wider mode are narrowed.
void restrictFileModes(const std::string& path) {
  // O_EXCL makes this succeed only when the file did not exist, so a descriptor here means a new
  // file already made with the narrow mode. An existing file fails the call and goes on to the
  // loop below.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fd = ::open((path + suffix).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 07777) != 0600) {
      ::fchmod(fd, 0600);
    }
    ::close(fd);
  }
}

// The connection reports extended codes, which carry the primary code in the low byte:
// SQLITE_CORRUPT_VTAB is 267, and 267 & 0xff is 11, SQLITE_CORRUPT.
bool isCorruption(int rc) { return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB; }

// A file that SQLite finds corrupt while opening counts as a mismatch: it is made anew
// when the configuration allows.
Error openFailure(sqlite3* db, int rc, bool* mismatch) {
  if (isCorruption(rc)) *mismatch = true;
  return sqliteError(db, rc);
}

}  // namespace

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

  // What is not the user's own file is treated as a damaged file: started afresh where
  // the configuration allows it. Done before the path is resolved, which follows links.
  if (holdsForeignFile(configuration.path)) {
    if (!configuration.deleteIfMigrationNeeded) {
      return fail(
          storeError(StoreErrorCode::openFailed, "a store file is not a regular file of the user"));
    }
    removeFiles(configuration.path);
  }
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(configuration.path, ec);
  core->coord_ = FileCoordinator::forPath(ec ? configuration.path : canonical.string());
  // The data store is a cache of the service: a file found corrupt is started afresh,
  // unless another handle of this process still works on it.
  if (configuration.deleteIfMigrationNeeded &&
      std::filesystem::exists(corruptionMarker(configuration.path), ec)) {
    std::lock_guard<std::mutex> lock(core->coord_->mutex);
    bool othersOpen = std::any_of(core->coord_->handles.begin(), core->coord_->handles.end(),
                                  [](auto& w) { return !w.expired(); });
    if (!othersOpen) removeFiles(configuration.path);
  }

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
  restrictFileModes(config_.path);
  int rc = sqlite3_open_v2(
      config_.path.c_str(), &db_,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
      nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqliteError(db_, rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return e;
  }
  auto failed = [&](int code) { return openFailure(db_, code, mismatch); };
  sqlite3_extended_result_codes(db_, 1);
  // Another connection holds the file's write lock briefly (a checkpoint restarting the
  // WAL, another handle's commit): polled in short steps, not SQLite's own sleeps of 1,
  // 2, 5, 10 ms and more, which would add milliseconds to a wait of a fraction of one.
  sqlite3_busy_handler(
      db_,
      [](void* context, int count) {
        const auto timeout = static_cast<StoreCore*>(context)->config_.busyTimeout;
        constexpr auto kShort = std::chrono::microseconds(100);
        constexpr int kShortSteps = 100;  // then 1 ms steps
        const auto waited =
            count < kShortSteps
                ? kShort * count
                : kShort * kShortSteps + std::chrono::milliseconds(count - kShortSteps);
        if (waited >= timeout) return 0;
        std::this_thread::sleep_for(count < kShortSteps ? kShort : std::chrono::microseconds(1000));
        return 1;
      },
      this);
  if ((rc = registerContainsFunctions(db_)) != SQLITE_OK) return failed(rc);
  // Savepoints (a group of writes) keep what they would roll back in memory, not in a
  // temporary file written for every savepoint.
  // The page cache holds up to 16 MiB (SQLite's default is 2): a write group's random
  // index pages of a table of 100,000 users stay in it instead of being read again from
  // the file, and spilled into the WAL before the commit.
  rc = execSql(db_,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY; "
               "PRAGMA cache_size=-16384;");
  if (rc != SQLITE_OK) return failed(rc);
  coord_->watchWal(db_);

  const std::string expected = fileFingerprint(config_);
  // Made inside an IMMEDIATE transaction so that two first opens do not both create.
  if ((rc = execSql(db_, "BEGIN IMMEDIATE")) != SQLITE_OK) return failed(rc);
  auto result = [&]() -> std::optional<Error> {
    Statement tables(db_, "SELECT count(*) FROM sqlite_master WHERE type='table'");
    if (!tables.ok()) return failed(tables.prepareResult());
    if ((rc = sqlite3_step(tables.fresh())) != SQLITE_ROW) return failed(rc);
    if (sqlite3_column_int(tables.get(), 0) > 0) return checkSchema(expected, mismatch);
    if (auto created = createSchema()) return created;
    Statement put(db_, "INSERT INTO _kiv_meta(key, value) VALUES('schema', ?)");
    sqlite3_bind_text(put.fresh(), 1, expected.c_str(), -1, SQLITE_TRANSIENT);
    if ((rc = sqlite3_step(put.get())) != SQLITE_DONE) return failed(rc);
    return std::nullopt;
  }();
  if (result) {
    execSql(db_, "ROLLBACK");
    return result;
  }
  if ((rc = execSql(db_, "COMMIT")) != SQLITE_OK) return failed(rc);
  return std::nullopt;
}

std::optional<Error> StoreCore::compact() {
  assertOwner();
  if (writeDepth_ > 0) return storeError(StoreErrorCode::notInWrite, "compact inside a write");
  // A statement left on a row keeps a read transaction open, beside which VACUUM does
  // not run; each is reset before its next use anyway.
  for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s))
    sqlite3_reset(s);
  // VACUUM writes every page anew, so that no freed page and no free space in a page
  // keeps what deleted rows held; the truncating checkpoint copies that into the file,
  // cuts it to its new size and empties the WAL, which still holds the old pages.
  std::lock_guard<std::mutex> checkpointing(coord_->checkpointMutex);
  int rc = execSql(db_, "VACUUM");
  if (rc == SQLITE_OK)
    rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (rc != SQLITE_OK) return sqliteError(db_, rc);
  return std::nullopt;
}

// Compares the stored fingerprint first and then the columns the tables really have. `mismatch` is
// set for a difference or for corruption; other SQLite failures return an error without it, so
// they do not lead to the file being deleted.
std::optional<Error> StoreCore::checkSchema(const std::string& expected, bool* mismatch) {
  auto differs = [&](const std::string& why) {
    *mismatch = true;
    return storeError(StoreErrorCode::schemaMismatch, why);
  };
  auto failed = [&](int code) { return openFailure(db_, code, mismatch); };
  // No meta table, no schema record or a NULL in it: a file of no known schema.
  Statement get(db_, "SELECT value FROM _kiv_meta WHERE key='schema'");
  if (!get.ok()) return differs("the file has no schema record");
  int rc = sqlite3_step(get.fresh());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failed(rc);
  // The text belongs to the statement and lasts only while the row is current, so it is compared
  // before `get` is stepped or finalized. A NULL value gives a null pointer.
  const auto* stored =
      rc == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(get.get(), 0)) : nullptr;
  if (!stored || expected != stored) return differs("the file's schema differs");
  // The record can say what the tables no longer are.
  Statement columns(db_, "SELECT name FROM pragma_table_info(?)");
  if (!columns.ok()) return failed(columns.prepareResult());
  for (const auto* schema : config_.objectClasses) {
    sqlite3_stmt* stmt = columns.fresh();
    sqlite3_bind_text(stmt, 1, schema->className.c_str(), -1, SQLITE_TRANSIENT);
    std::unordered_set<std::string> names;
    // An unknown table gives no rows here rather than an error, so a missing _k stands for a
    // missing table. Only names are compared: extra columns and differing types pass.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      names.emplace(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    if (rc != SQLITE_DONE) return failed(rc);
    if (!names.count("_k")) return differs("the file lacks the table " + schema->className);
    for (const auto& p : schema->properties) {
      if (!names.count(p.name))
        return differs("the file lacks " + schema->className + "." + p.name);
    }
  }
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
    for (size_t i = 0; i < schema->sortIndexes.size(); ++i) {
      std::string columns;
      std::vector<bool> ascending;
      for (const auto& key : schema->sortIndexes[i]) {
        columns += quoteIdentifier(key.property) + (key.ascending ? " ASC, " : " DESC, ");
        ascending.push_back(key.ascending);
      }
      // The row key last, in the direction the results' order breaks ties in.
      sql += "CREATE INDEX " + quoteIdentifier(schema->className + "_sorted" + std::to_string(i)) +
             " ON " + table + "(" + columns +
             (SortOrder::keyAscending(ascending) ? "_k ASC);" : "_k DESC);");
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
      if (p.indexed || p.type == StorePropertyType::link || static_cast<int>(i) == info.primaryKey)
        info.valuedMask |= 1ull << i;
    }
    for (const auto& order : info.schema->sortIndexes) {
      for (const auto& key : order) {
        if (int i = info.schema->indexOf(key.property); i >= 0) info.valuedMask |= 1ull << i;
      }
    }
    info.insert = Statement(
        db_, "INSERT INTO " + info.quotedName + "(" + columns + ") VALUES(" + placeholders + ")");
    info.lastKey = coord_->lastKey(info.schema->className);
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
  bool last = false;
  if (coord_) {
    std::lock_guard<std::mutex> lock(coord_->mutex);
    auto& handles = coord_->handles;
    // This handle's own entry has expired already; locking the others here could
    // destroy one of them under the mutex.
    handles.erase(
        std::remove_if(handles.begin(), handles.end(), [](auto& w) { return w.expired(); }),
        handles.end());
    last = handles.empty();
  }
  tables_.clear();  // finalize statements before closing
  for (auto* statement : {&sequence_, &raiseSequence_, &addSequence_}) *statement = Statement();
  for (auto& statement : controls_) statement = Statement();
  if (db_) {
    // The last close copies the WAL itself; a checkpoint at background priority could
    // keep it waiting while other threads take the CPU.
    if (last) coord_->stopCheckpoint();
    std::lock_guard<std::mutex> closing(coord_->checkpointMutex);
    sqlite3_close_v2(db_);
  }
}

void StoreCore::assertOwner() const {
#ifndef NDEBUG
  // With NDEBUG defined the whole check is compiled out; otherwise use from the wrong place prints
  // a message and aborts.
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

void StoreCore::noteCorruption(int rc) {
  if (!isCorruption(rc) || corruptionNoted_) return;
  // Set before the marker is tried, so each handle makes one attempt, even if creating the file
  // fails. The marker stays empty: open() looks only at whether it exists.
  corruptionNoted_ = true;
  int fd = ::open(corruptionMarker(config_.path).c_str(),
                  O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd >= 0) ::close(fd);
}

Error StoreCore::stepFailure(int rc) {
  Error e = sqliteError(db_, rc);
  noteCorruption(rc);
  // Only the first failure of a write is kept, since later ones are often consequences of it.
  // Outside a write the error is just returned.
  if (writeDepth_ > 0 && !writeFailure_) writeFailure_ = e;
  return e;
}

int StoreCore::control(Control which) {
  // The order must match the Control enum, whose value is the index here and in controls_. Each
  // statement is prepared on first use and then kept.
  static const char* const kSql[] = {"BEGIN",
                                     "BEGIN IMMEDIATE",
                                     "COMMIT",
                                     "ROLLBACK",
                                     "SAVEPOINT kiv_write",
                                     "RELEASE kiv_write",
                                     "ROLLBACK TO kiv_write",
                                     "SELECT 1 FROM _kiv_meta LIMIT 1"};
  Statement& statement = controls_[static_cast<int>(which)];
  if (!statement.ok()) {
    statement = Statement(db_, kSql[static_cast<int>(which)]);
    if (!statement.ok()) return statement.prepareResult();
  }
  sqlite3_stmt* stmt = statement.fresh();
  int rc;
  // Rows are stepped over until the statement ends; the SELECT is the one that can return any. The
  // result is saved before the reset, which runs after a failure too, so that the kept statement
  // is not left active.
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  sqlite3_reset(stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// ---------------------------------------------------------------------------------------
// Reads.

void StoreCore::attach(StoreObject& object, int table, int64_t key) {
  // The object shares ownership of this core, which keeps the pointer to localEpoch_ below valid.
  // It also means the core has to be held by a shared_ptr already, as open() arranges.
  object.core_ = shared_from_this();
  object.table_ = table;
  object.key_ = key;
  object.committedVersion_ = &coord_->version;
  object.localEpoch_ = &localEpoch_;
  // Nothing is loaded yet, so both stamps get the largest possible number until loadRow() writes
  // the real version and epoch.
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

std::shared_ptr<StoreObject> StoreCore::frozenObject(int table, int64_t key) {
  auto object = makeObject(table, key);
  loadRow(*object);
  object->frozen_ = true;
  return object;
}

void StoreCore::readValues(int table, int64_t key, std::vector<StoreValue>& out) {
  bool found = false;
  if (readRow(table, key, out, &found) || !found) out.clear();
}

void StoreCore::showValues(StoreObject& object, std::vector<StoreValue> values) {
  if (!object.frozen_) return;  // written through its setters since: it reads the file
  object.invalidated_ = values.empty();
  object.values_ = std::move(values);
}

void StoreCore::release(StoreObject& object) {
  if (!object.frozen_) return;
  object.frozen_ = false;
  object.cacheVersion_ = ~0ull;  // read again on the next read
  object.invalidated_ = false;
}

std::optional<int64_t> StoreCore::keyForPrimaryKey(int table, const StoreValue& key) {
  TableInfo& info = tables_[table];
  if (info.primaryKey < 0 || key.isNone()) return std::nullopt;
  // The value is brought to the property's form before it is compared or bound, so the remembered
  // lookup and the query work with the same form.
  StoreValue value = normalized(info.schema->properties[info.primaryKey], key);
  const bool inWrite = writable();
  KeyLookup& last = lastKeyLookup_;
  // Only lookups made in a write are remembered, and one is reused only while table, epoch and
  // value all agree. A key that was not found is remembered as well, so asking for it again needs
  // no query.
  if (inWrite && last.table == table && last.epoch == localEpoch_ && last.key == value) {
    return last.result;
  }
  sqlite3_stmt* stmt = info.selectByPrimaryKey.fresh();
  bindValue(stmt, 1, value);
  std::optional<int64_t> result;
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    result = sqlite3_column_int64(stmt, 0);
  } else if (rc != SQLITE_DONE) {
    stepFailure(rc);  // inside a write, an import would otherwise insert a second row
  }
  sqlite3_reset(stmt);
  // A failed step is left out: its empty result does not prove that the row is missing.
  if (inWrite && (rc == SQLITE_ROW || rc == SQLITE_DONE)) {
    last = KeyLookup{table, std::move(value), result, localEpoch_};
  }
  return result;
}

void StoreCore::loadRow(const StoreObject& object) {
  assertOwner();
  // The version is read before the row. If another commit lands in between, newer values carry an
  // older stamp and are at worst loaded again; the other order could mark old values as current.
  const uint64_t version = coord_->version.load(std::memory_order_acquire);
  bool found = false;
  if (readRow(object.table_, object.key_, object.values_, &found) || !found) {
    object.invalidated_ = true;  // sticky: row keys are never reused
    object.values_.clear();
  }
  object.cacheVersion_ = version;
  object.cacheEpoch_ = localEpoch_;
}

// Zero is also the answer when the query fails, and stepFailure() then keeps the error if a write
// is open. The statement is prepared for each call and finalized on return.
size_t StoreCore::count(int table) {
  assertOwner();
  Statement stmt(db_, "SELECT count(*) FROM " + tables_[table].quotedName);
  if (!stmt.ok()) {
    stepFailure(stmt.prepareResult());
    return 0;
  }
  int rc = sqlite3_step(stmt.fresh());
  if (rc != SQLITE_ROW) {
    stepFailure(rc);
    return 0;
  }
  return static_cast<size_t>(sqlite3_column_int64(stmt.get(), 0));
}

std::optional<Error> StoreCore::readRow(int table, int64_t key, std::vector<StoreValue>& out,
                                        bool* found) {
  const bool inWrite = writable();
  RowRead& last = lastRowRead_;
  // Inside a write, reading the same row again in the same epoch is answered with a copy of the
  // values read last, without a query.
  if (inWrite && last.table == table && last.key == key && last.epoch == localEpoch_) {
    out = last.values;
    *found = true;
    return std::nullopt;
  }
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
    // _k is the primary key, so one step gives the single row or none. A found row is turned into
    // SQLITE_DONE so that the check after the reset sees only real failures; for a missing row
    // `out` is left as it was.
    rc = SQLITE_DONE;
  }
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) return stepFailure(rc);
  // Unlike the primary key lookup, a missing row is not remembered here, so asking for it again
  // runs the query again.
  if (inWrite && *found) {
    last.table = table;
    last.key = key;
    last.values = out;
    last.epoch = localEpoch_;
  }
  return std::nullopt;
}

}  // namespace kiv::store_internal
