#ifndef KIV_LIVE_DATA_MODEL_PROTOCOL_H_
#define KIV_LIVE_DATA_MODEL_PROTOCOL_H_

#include <functional>
#include <memory>

namespace kiv {

class KivClient;
class KivStoreModel;

// A public read-only view over one stored record: made from the record and the client
// (its constructor), and gives both back.
class KivModelProtocol {
 public:
  virtual ~KivModelProtocol() = default;
  // The record; none once it was deleted from the store.
  virtual std::shared_ptr<KivStoreModel> model() const = 0;
  virtual std::shared_ptr<KivClient> client() const = 0;
};

// Turns a stored record into its view; supplied by the repositories. May answer none
// (a repository that is gone).
using KivModelTransformer =
    std::function<std::shared_ptr<KivModelProtocol>(const std::shared_ptr<KivStoreModel>&)>;

}  // namespace kiv

#endif  // KIV_LIVE_DATA_MODEL_PROTOCOL_H_
