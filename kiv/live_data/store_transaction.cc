#include "kiv/live_data/store_transaction.h"

namespace kiv {

void kivTransactionWithBlock(Store& store, const std::function<void()>& block) {
  if (auto error = store.write(block)) {
    if (auto delegate = store.errorDelegate()) delegate->sendAsyncError(*error);
  }
}

void cleanUp(Store& store) {
  (void)store;  // the start-up clean-up comes with the channel records
}

}  // namespace kiv
