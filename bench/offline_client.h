#ifndef KIV_BENCH_OFFLINE_CLIENT_H_
#define KIV_BENCH_OFFLINE_CLIENT_H_

// What the benchmarks of live lists share: service dates, and a client that never
// connects, over a data store they fill themselves.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "kiv/client/client.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/network/session/config.h"
#include "kiv/network/session/network_session.h"
#include "kiv/network/session/session_parameters_model.h"
#include "kiv/platform/credentials/memory_credential_store.h"
#include "kiv/platform/store/store.h"

namespace kiv::bench {

// An ISO-8601 service date, `seconds` after 2021-01-01 (months of 28 days, up to 336).
inline std::string serviceDate(int64_t seconds) {
  const int64_t day = seconds / 86400, rest = seconds % 86400;
  char text[48];
  std::snprintf(text, sizeof text, "2021-%02lld-%02lldT%02lld:%02lld:%02lld.000Z",
                static_cast<long long>(1 + day / 28), static_cast<long long>(1 + day % 28),
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60));
  return text;
}

// A data store file of the library's record classes at `path`, made anew and filled.
inline std::shared_ptr<Store> openFilledDataStore(const std::string& path,
                                                  const std::function<void(Store&)>& fill) {
  StoreConfiguration data;
  data.path = path;
  data.objectClasses = KivClient::dataStoreClasses();
  std::filesystem::remove(path);
  auto store = Store::open(data);
  if (store) fill(*store);
  return store;
}

// A client of the user "me" whose session never connects (its requests wait in the coordinator's queue),
// with its files in `dir` and its data store filled by `fill`.
inline std::shared_ptr<KivClient> makeOfflineClient(const std::string& dir,
                                                    const std::function<void(Store&)>& fill) {
  ::setenv("XDG_CACHE_HOME", dir.c_str(), 1);
  StoreConfiguration auth;
  auth.path = dir + "/auth.sqlite";
  auth.objectClasses = {&KivSessionParametersModel::storeSchema()};
  auto authStore = Store::open(auth);
  auto session = KivNetworkSession::initWithApiKey(
      "bench", std::make_shared<KivConfig>(), authStore, std::make_shared<MemoryCredentialStore>());
  // A registered user, "me": sends and creates refuse without one.
  session->saveUserId("me");
  auto store = openFilledDataStore(dir + "/store.sqlite", fill);
  return KivClient::initWithWithCoordinator(KivNetworkCoordinator::initWithSession(session), store);
}

}  // namespace kiv::bench

#endif  // KIV_BENCH_OFFLINE_CLIENT_H_
