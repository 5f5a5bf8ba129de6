#ifndef KIV_LIVE_DATA_OBJECT_TRANSACTION_PROTOCOL_H_
#define KIV_LIVE_DATA_OBJECT_TRANSACTION_PROTOCOL_H_

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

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

  // Optional: whether this is something the user makes (a send, a create). It needs a
  // registered user (without one the live object reports 800110 and neither writes nor
  // sends anything), and its request is kept until it is answered, whether or not the app
  // still holds the live object: what the user made is never lost with it. A logout
  // still drops it. By default an operation lives only while its live object is held.
  virtual bool isMadeByUser() const { return false; }
  // Optional, asked after processError or processResult: a request that learns what the
  // answer left unknown (a send whose acknowledgement was lost, or whose answer lacks
  // what was made, may still have reached the service). It is sent in place of
  // reporting the answer, and its own answer comes back through processResult or
  // processError as the first one's did. By default there is none.
  virtual std::shared_ptr<KivNetworkRequest> followUpRequest() { return nullptr; }
  // Optional, asked after processResult: the error the answer amounts to (an answer the
  // operation could not use, or one that settled it as failed), reported in place of the
  // record. By default none.
  virtual std::optional<Error> errorOfResult() const { return std::nullopt; }
};

}  // namespace kiv

#endif  // KIV_LIVE_DATA_OBJECT_TRANSACTION_PROTOCOL_H_
