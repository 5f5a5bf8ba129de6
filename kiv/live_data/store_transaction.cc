#include "kiv/live_data/store_transaction.h"

namespace kiv {

void kivTransactionWithBlock(Store& store, const std::function<void()>& block) {
  if (auto error = store.write(block)) {
    if (auto delegate = store.errorDelegate()) delegate->sendAsyncError(*error);
  }
}

void cleanUp(Store& store) {
  (void)store;  // Part 1.111: the start-up clean-up of the data store.
}

}  // namespace kiv
