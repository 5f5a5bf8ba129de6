#ifndef KIV_PLATFORM_STORE_INTERNAL_SQLITE_STATEMENT_H_
#define KIV_PLATFORM_STORE_INTERNAL_SQLITE_STATEMENT_H_

#include <sqlite3.h>

#include <string>

#include "kiv/platform/error/error.h"
#include "kiv/platform/store/store_value.h"

namespace kiv::store_internal {

// A prepared statement, finalized on destruction. Reset before every use.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, const std::string& sql);
  ~Statement();
  Statement(Statement&& o) noexcept : stmt_(o.stmt_), rc_(o.rc_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  int prepareResult() const { return rc_; }
  sqlite3_stmt* get() const { return stmt_; }
  // Resets and clears bindings; returns the statement.
  sqlite3_stmt* fresh();

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

// `copy` false: the value outlives the statement's next step (SQLite keeps a pointer).
int bindValue(sqlite3_stmt* stmt, int index, const StoreValue& value, bool copy = true);
Error sqliteError(sqlite3* db, int rc);
// Runs SQL without results; SQLITE_OK or the failing code.
int execSql(sqlite3* db, const char* sql);
std::string quoteIdentifier(const std::string& name);

inline int64_t dateToNanos(StoreDate d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d.time_since_epoch()).count();
}
inline StoreDate nanosToDate(int64_t ns) {
  return StoreDate(std::chrono::duration_cast<StoreDate::duration>(std::chrono::nanoseconds(ns)));
}

}  // namespace kiv::store_internal

#endif  // KIV_PLATFORM_STORE_INTERNAL_SQLITE_STATEMENT_H_
