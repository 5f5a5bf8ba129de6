/*
 * Commits a block as one write and gives a commit failure to both the store's delegate and the
 * caller.
 */
#include "kiv/live_data/store_transaction.h"

namespace kiv {

std::optional<Error> kivTransactionWithBlock(Store& store, const std::function<void()>& block) {
  auto error = store.write(block);
  if (error) {
    if (auto delegate = store.errorDelegate()) delegate->sendAsyncError(*error);
  }
  return error;
}

std::optional<Error> kivBackgroundTransaction(Store* store, const std::function<void()>& block) {
  // With no store there is no delegate to tell, so only the return value carries this failure.
  if (!store) return storeError(StoreErrorCode::openFailed, "the data store could not be opened");
  return kivTransactionWithBlock(*store, block);
}

}  // namespace kiv
