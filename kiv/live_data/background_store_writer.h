#ifndef KIV_LIVE_DATA_BACKGROUND_STORE_WRITER_H_
#define KIV_LIVE_DATA_BACKGROUND_STORE_WRITER_H_

#include <functional>
#include <memory>
#include <mutex>

#include "kiv/platform/dispatch/dispatch_queue.h"
#include "kiv/platform/store/store.h"

namespace kiv {

// The background writes of one data-store file (what KivClient::
// kivAsyncBackgroundStoreTransaction runs on): one serial queue per file, labelled
// KivQueue::storeQueueName(), and one store handle opened on that queue with the file's
// configuration at the first write and kept for the next ones. The Parts make a new
// queue per write and promise no order; one serial queue conforms, and it keeps writes
// of server events and their rollbacks in the order they were submitted.
class KivBackgroundStoreWriter : public std::enable_shared_from_this<KivBackgroundStoreWriter> {
 public:
  using Operation = std::function<void(Store* store)>;

  // The writer of the file that `configuration` names, shared while anyone holds it.
  static std::shared_ptr<KivBackgroundStoreWriter> forConfiguration(
      const StoreConfiguration& configuration);

  explicit KivBackgroundStoreWriter(StoreConfiguration configuration);
  ~KivBackgroundStoreWriter();

  // Returns at once; `operation` runs later on the writer's queue with the handle, or
  // with null when the file could not be opened. It does its own writing (as a rule with
  // kivTransactionWithBlock) and posts its results to the main queue itself.
  void async(Operation operation);

  DispatchQueue& queue() { return *queue_; }

 private:
  StoreConfiguration configuration_;
  std::shared_ptr<DispatchQueue> queue_;
  std::shared_ptr<Store> store_;  // used only on queue_
};

}  // namespace kiv

#endif  // KIV_LIVE_DATA_BACKGROUND_STORE_WRITER_H_
