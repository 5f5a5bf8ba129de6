/*
 * Builds the store write queues; each call makes another, so writes needing an order must share
 * one.
 */
#include "kiv/kiv_queue.h"

namespace kiv {

std::string KivQueue::prefix() { return "sdk.kiv"; }

std::string KivQueue::storeQueueName() { return prefix() + ".sqlite"; }

std::shared_ptr<DispatchQueue> KivQueue::store() {
  return std::make_shared<DispatchQueue>(storeQueueName());
}

}  // namespace kiv
