#ifndef KIV_LIVE_DATA_OBJECT_TRANSACTION_PROTOCOL_H_
#define KIV_LIVE_DATA_OBJECT_TRANSACTION_PROTOCOL_H_

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "kiv/live_data/store_model.h"
#include "kiv/platform/error/error.h"

namespace kiv {

class KivNetworkRequest;

class Store;

// What a single-object operation supplies to a live object.
class KivObjectTransactionProtocol {
 public:
  virtual ~KivObjectTransactionProtocol() = default;

  // The call to make.
  virtual std::shared_ptr<KivNetworkRequest> request() = 0;
  // Writes the answer's result into the store (in one write transaction) and answers the
  // record to show, or none. The result is outside input: read it with kiv::json readers.
  // Of a socket call it is always a JSON object (empty when the reply had no "data").
  virtual std::shared_ptr<KivStoreModel> processResult(const nlohmann::json& result,
                                                       Store& store) = 0;
  // Optional: records a failure in the store. By default nothing is recorded.
  virtual void processError(const Error& error, Store& store) {
    (void)error;
    (void)store;
  }
  // Optional: the stored record to show before the answer (it may also write, as a local
  // echo does). By default there is none.
  virtual std::shared_ptr<KivStoreModel> preprocessWithStore(Store& store) {
    (void)store;
    return nullptr;
  }
};

}  // namespace kiv

#endif  // KIV_LIVE_DATA_OBJECT_TRANSACTION_PROTOCOL_H_
