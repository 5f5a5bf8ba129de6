#ifndef KIV_LIVE_DATA_TOKEN_PAGED_TRANSACTION_H_
#define KIV_LIVE_DATA_TOKEN_PAGED_TRANSACTION_H_

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "kiv/live_data/collection_transaction_protocol.h"

namespace kiv {

// The base of the list operations that page with the service's tokens: it keeps the
// "next" and "previous" tokens of the last page stored (a next or previous page exists
// when its token is there) and makes the "options" that ask for a page.
class KivTokenPagedTransaction : public KivCollectionTransactionProtocol {
 public:
  // Rows a page asks for: the size by which a live list's window grows.
  static constexpr int kPageLimit = 20;

  const std::optional<std::string>& nextToken() const { return nextToken_; }
  const std::optional<std::string>& previousToken() const { return previousToken_; }
  bool hasNext() override { return nextToken_.has_value(); }
  bool hasPrevious() override { return previousToken_.has_value(); }

 protected:
  // Takes both tokens from the page's "paging"; a missing one, or a page without
  // "paging", clears it.
  void readPagingOf(const nlohmann::json& result);
  // The "options" of a page: `firstPage` for the first, {"token": the next or previous
  // token, "" when there is none} for those, none for any other page type.
  std::optional<nlohmann::json> pageOptions(KivPageType pageType, nlohmann::json firstPage) const;

 private:
  std::optional<std::string> nextToken_;
  std::optional<std::string> previousToken_;
};

}  // namespace kiv

#endif  // KIV_LIVE_DATA_TOKEN_PAGED_TRANSACTION_H_
