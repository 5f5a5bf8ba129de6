/*
 * Owns prepared SQLite statements and converts store values into bound parameters, along with
 * small helpers for errors, plain SQL and quoted names. A statement is prepared once, then each
 * use starts with fresh(), binds values and steps.
 */
#include "kiv/platform/store/internal/sqlite_statement.h"

namespace kiv::store_internal {

Statement::Statement(sqlite3* db, const std::string& sql) {
  rc_ = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &stmt_, nullptr);
  // A failed prepare leaves stmt_ null, which ok() tests, and the code stays in rc_ for
  // prepareResult().
  if (rc_ != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(stmt_);
    stmt_ = o.stmt_;
    rc_ = o.rc_;
    o.stmt_ = nullptr;
  }
  return *this;
}

sqlite3_stmt* Statement::fresh() {
  // The reset comes first because SQLite refuses to bind to a statement in mid-run. Its return
  // value only repeats the last step's failure, so it is ignored.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  return stmt_;
}

int bindValue(sqlite3_stmt* stmt, int index, const StoreValue& value, bool copy) {
  const auto& s = value.storage();
  auto keep = copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
  // The case numbers are positions in the variant behind StoreValue; reordering its alternatives
  // means reordering these too.
  switch (s.index()) {
    case 0:
      return sqlite3_bind_null(stmt, index);
    case 1:
      return sqlite3_bind_int64(stmt, index, std::get<bool>(s) ? 1 : 0);
    case 2:
      return sqlite3_bind_int64(stmt, index, std::get<int64_t>(s));
    case 3:
      return sqlite3_bind_double(stmt, index, std::get<double>(s));
    case 4: {
      const auto& str = std::get<std::string>(s);
      return sqlite3_bind_text(stmt, index, str.data(), static_cast<int>(str.size()), keep);
    }
    case 5: {
      const auto& b = std::get<StoreBytes>(s);
      return sqlite3_bind_blob(stmt, index, b.data(), static_cast<int>(b.size()), keep);
    }
    case 6:
      return sqlite3_bind_int64(stmt, index, dateToNanos(std::get<StoreDate>(s)));
    case 7: {
      // The text is a local string, so SQLite has to copy it whatever `copy` says. Invalid UTF-8
      // is replaced instead of making dump() throw.
      std::string text = std::get<nlohmann::json>(s).dump(-1, ' ', false,
                                                          nlohmann::json::error_handler_t::replace);
      return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
    }
    case 8: {
      std::string text = nlohmann::json(std::get<StoreStringList>(s))
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
    }
    case 9:
      return sqlite3_bind_int64(stmt, index, std::get<StoreLink>(s).key);
  }
  return SQLITE_MISUSE;
}

Error sqliteError(sqlite3* db, int rc) {
  // The connection's message describes its latest call, so this must run before another SQLite
  // call replaces it.
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error{"sqlite", rc, nlohmann::json{{"message", message}}};
}

int execSql(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

std::string quoteIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    // An inner quote is doubled, so a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace kiv::store_internal
