/*
 * Carries paging tokens from a list reply into the options that ask for a neighbouring page.
 */
#include "kiv/live_data/token_paged_transaction.h"

#include "kiv/platform/json/json_reader.h"

namespace kiv {

void KivTokenPagedTransaction::readPagingOf(const nlohmann::json& result) {
  const nlohmann::json* paging = json::objectAt(result, "paging");
  // Overwritten even when absent: a last page without "next" makes hasNext() false instead of
  // leaving the earlier page's token in use.
  nextToken_ = paging ? json::stringAt(*paging, "next") : std::nullopt;
  previousToken_ = paging ? json::stringAt(*paging, "previous") : std::nullopt;
}

std::optional<nlohmann::json> KivTokenPagedTransaction::pageOptions(
    KivPageType pageType, nlohmann::json firstPage) const {
  switch (pageType) {
    case KivPageType::first:
      return firstPage;
    case KivPageType::next:
      return nlohmann::json{{"token", nextToken_.value_or("")}};
    case KivPageType::previous:
      return nlohmann::json{{"token", previousToken_.value_or("")}};
    default:
      return std::nullopt;
  }
}

}  // namespace kiv
