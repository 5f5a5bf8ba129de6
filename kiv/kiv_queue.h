#ifndef KIV_KIV_QUEUE_H_
#define KIV_KIV_QUEUE_H_

#include <memory>
#include <string>

#include "kiv/platform/dispatch/dispatch_queue.h"

namespace kiv {

// Maker of the serial queues that background store writes run on.
class KivQueue {
 public:
  static std::string prefix();          // "sdk.kiv"
  static std::string storeQueueName();  // "sdk.kiv.sqlite"
  // A new serial queue labelled storeQueueName(), made on every call.
  static std::shared_ptr<DispatchQueue> store();
};

}  // namespace kiv

#endif  // KIV_KIV_QUEUE_H_
