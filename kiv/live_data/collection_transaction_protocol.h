#ifndef KIV_LIVE_DATA_COLLECTION_TRANSACTION_PROTOCOL_H_
#define KIV_LIVE_DATA_COLLECTION_TRANSACTION_PROTOCOL_H_

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "kiv/live_data/page_type.h"
#include "kiv/platform/error/error.h"
#include "kiv/platform/store/store_results.h"

namespace kiv {

class KivNetworkRequest;

class Store;

// What a paged list operation supplies to a live list. The operation keeps its own
// paging state (tokens, offsets) between calls.
class KivCollectionTransactionProtocol {
 public:
  virtual ~KivCollectionTransactionProtocol() = default;

  // The live, sorted, filtered result the list shows; asked once, when the list is made.
  virtual StoreResults queryFromStore(Store& store) = 0;
  // The call for that page.
  virtual std::shared_ptr<KivNetworkRequest> requestForPageType(KivPageType pageType) = 0;
  // Writes the page into the store (one write transaction) and updates the paging
  // state. The result is outside input: read it with kiv::json readers. Of a socket
  // call it is always a JSON object (empty when the reply had no "data").
  virtual void processResult(const nlohmann::json& result, KivPageType pageType, Store& store) = 0;
  virtual bool hasNext() = 0;
  virtual bool hasPrevious() = 0;
  // Optional: records a failed page. By default nothing is recorded.
  virtual void processError(const Error& error, KivPageType pageType, Store& store) {
    (void)error;
    (void)pageType;
    (void)store;
  }
};

}  // namespace kiv

#endif  // KIV_LIVE_DATA_COLLECTION_TRANSACTION_PROTOCOL_H_
