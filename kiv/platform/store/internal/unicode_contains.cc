/*
 * Substring search for SQL queries and C++ callers, with or without regard to case. The
 * case-insensitive path reduces both texts with foldCase and then searches bytes, so the SQL
 * function and containsCaseInsensitive agree on the same non-NULL texts. A connection knows the
 * two SQL functions only after registerContainsFunctions has run on it.
 */
#include "kiv/platform/store/internal/unicode_contains.h"

#include <utf8proc.h>

#include <cstdlib>

namespace kiv::store_internal {
namespace {

bool isAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

void deleteString(void* p) { delete static_cast<std::string*>(p); }

std::string_view textOf(sqlite3_value* v) {
  // The text call must come first: it may convert the value to UTF-8, and the byte count then
  // describes that form. The view borrows SQLite's memory, so it must not outlive the SQL call.
  const unsigned char* text = sqlite3_value_text(v);
  int size = sqlite3_value_bytes(v);
  return text ? std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(size))
              : std::string_view();
}

void containsCI(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  // SQLite can keep auxiliary data for a constant argument between rows, so a fixed needle is
  // folded once per statement instead of once per row.
  auto* needle = static_cast<std::string*>(sqlite3_get_auxdata(ctx, 1));
  if (!needle) {
    auto* folded = new std::string(foldCase(textOf(argv[1])));
    sqlite3_set_auxdata(ctx, 1, folded, deleteString);
    needle = static_cast<std::string*>(sqlite3_get_auxdata(ctx, 1));
    if (!needle) {  // SQLite could not keep it; it has already been freed
      std::string local = foldCase(textOf(argv[1]));
      sqlite3_result_int(ctx, foldCase(textOf(argv[0])).find(local) != std::string::npos);
      return;
    }
  }
  sqlite3_result_int(ctx, foldCase(textOf(argv[0])).find(*needle) != std::string::npos);
}

void containsCS(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  // Bytes are compared as stored: a composed "é" (C3 A9) does not match "e" plus a combining
  // accent (65 CC 81), which kiv_contains_ci does match.
  std::string_view needle = textOf(argv[1]);
  std::string_view haystack = textOf(argv[0]);
  sqlite3_result_int(ctx, haystack.find(needle) != std::string_view::npos);
}

// Folds one run of valid UTF-8.
void appendFolded(std::string_view run, std::string& out) {
  utf8proc_uint8_t* mapped = nullptr;
  utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(run.data()),
      static_cast<utf8proc_ssize_t>(run.size()), &mapped,
      static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_COMPOSE | UTF8PROC_STABLE));
  // A run that utf8proc fails on, for instance for want of memory, is kept unfolded; `mapped` is
  // then still null, which free accepts.
  if (n < 0) {
    out.append(run);
  } else {
    out.append(reinterpret_cast<char*>(mapped), static_cast<size_t>(n));
  }
  std::free(mapped);
}

}  // namespace

std::string foldCase(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // utf8proc refuses a whole text for one invalid byte; fold every valid run on its
  // own and keep each invalid byte as it is, so that it matches only itself.
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_ssize_t runStart = 0, i = 0;
  while (i < size) {
    utf8proc_int32_t codepoint;
    // For "ABC\xff" "DEF", the byte at 3 ends the run [0, 3): "abc" and the byte are appended,
    // runStart becomes 4, and "def" follows after the loop.
    utf8proc_ssize_t n = utf8proc_iterate(bytes + i, size - i, &codepoint);
    if (n > 0) {
      i += n;
      continue;
    }
    appendFolded(text.substr(static_cast<size_t>(runStart), static_cast<size_t>(i - runStart)),
                 out);
    out.push_back(text[static_cast<size_t>(i)]);
    runStart = ++i;
  }
  appendFolded(text.substr(static_cast<size_t>(runStart)), out);
  return out;
}

bool containsCaseInsensitive(std::string_view haystack, std::string_view needle) {
  return foldCase(haystack).find(foldCase(needle)) != std::string::npos;
}

int registerContainsFunctions(sqlite3* db) {
  // Deterministic lets SQLite factor a call with constant arguments out of the row loop.
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = sqlite3_create_function_v2(db, "kiv_contains_ci", 2, flags, nullptr, containsCI, nullptr,
                                      nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "kiv_contains", 2, flags, nullptr, containsCS, nullptr,
                                    nullptr, nullptr);
}

}  // namespace kiv::store_internal
