#ifndef KIV_LIVE_DATA_STORE_TRANSACTION_H_
#define KIV_LIVE_DATA_STORE_TRANSACTION_H_

#include <functional>

#include "kiv/platform/store/store.h"

namespace kiv {

// Store(Kiv)::kivTransactionWithBlock (Part 1.107): runs `block` in one synchronous write
// transaction of `store` and commits it. A failed commit goes to the store's
// errorDelegate when one is set (Store::setErrorDelegate), else it is dropped; the
// caller is not told either way. Every write of the library goes through here.
void kivTransactionWithBlock(Store& store, const std::function<void()>& block);

// Store(Kiv)::cleanUp (Part 1.111), run by initializeDataStoreAtURL at every open of the
// data store. Its body comes with Part 1.111; until then it does nothing.
void cleanUp(Store& store);

}  // namespace kiv

#endif  // KIV_LIVE_DATA_STORE_TRANSACTION_H_
