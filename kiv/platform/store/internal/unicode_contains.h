#ifndef KIV_PLATFORM_STORE_INTERNAL_UNICODE_CONTAINS_H_
#define KIV_PLATFORM_STORE_INTERNAL_UNICODE_CONTAINS_H_

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace kiv::store_internal {

// Unicode case folding (utf8proc: full case folding, NFC); invalid UTF-8 is kept as is.
std::string foldCase(std::string_view text);
// Whether `haystack` contains `needle`, ignoring case. No wildcard characters.
bool containsCaseInsensitive(std::string_view haystack, std::string_view needle);
// Registers kiv_contains_ci(text, needle) and kiv_contains(text, needle): 0 or 1, 0 for NULL.
int registerContainsFunctions(sqlite3* db);

}  // namespace kiv::store_internal

#endif  // KIV_PLATFORM_STORE_INTERNAL_UNICODE_CONTAINS_H_
