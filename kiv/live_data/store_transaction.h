#ifndef KIV_LIVE_DATA_STORE_TRANSACTION_H_
#define KIV_LIVE_DATA_STORE_TRANSACTION_H_

#include <functional>

#include "kiv/platform/store/store.h"

namespace kiv {

// Runs `block` in one synchronous write
// transaction of `store` and commits it. A failed commit goes to the store's
// errorDelegate when one is set (Store::setErrorDelegate), and is answered, for callers
// that report the outcome of their write. Every write of the library goes through here.
std::optional<Error> kivTransactionWithBlock(Store& store, const std::function<void()>& block);

// The same on a background write's handle, which is null when the file could not be
// opened: then nothing is written, and that is a failed write too.
std::optional<Error> kivBackgroundTransaction(Store* store, const std::function<void()>& block);

}  // namespace kiv

#endif  // KIV_LIVE_DATA_STORE_TRANSACTION_H_
