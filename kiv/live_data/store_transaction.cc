#include "kiv/live_data/store_transaction.h"

namespace kiv {

std::optional<Error> kivTransactionWithBlock(Store& store, const std::function<void()>& block) {
  auto error = store.write(block);
  if (error) {
    if (auto delegate = store.errorDelegate()) delegate->sendAsyncError(*error);
  }
  return error;
}

void cleanUp(Store& store) {
  (void)store;  // the start-up clean-up comes with the channel records
}

}  // namespace kiv
