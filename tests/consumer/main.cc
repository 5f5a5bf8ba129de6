// A small app on the installed package: it makes a client, asks for the user list and
// drives the main queue from its own poll() loop. It registers nobody, so nothing goes
// to the network.

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "kiv/kiv.h"

int main() {
  std::shared_ptr<kiv::KivClient> client = kiv::KivClient::clientWithApiKey("consumer-key");
  if (!client) {
    std::fprintf(stderr, "consumer: the client's store files did not open\n");
    return 1;
  }
  auto users = kiv::KivUserRepository::initWithClient(client);
  auto list = users->getAllUsersSortedBy(kiv::KivUserSortType::displayName);
  bool told = false;
  auto token = list->observeWithBlock([&](const std::shared_ptr<kiv::KivCollection>&,
                                          const std::optional<kiv::KivCollectionChange>&,
                                          const std::optional<kiv::Error>&) { told = true; });
  kiv::MainQueue::shared().async([&] { told = true; });

  // The app's own loop: wait on the main queue's descriptor, then run what is due.
  auto& queue = kiv::MainQueue::shared();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!told && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{queue.fileDescriptor(), POLLIN, 0};
    if (::poll(&fd, 1, 100) > 0) queue.runPending();
  }

  const kiv::Error error = kiv::kivErrorWithCode(kiv::KivErrorCode::noConnection);
  const bool comparable = error.code == kiv::KivErrorCode::noConnection;
  std::printf("consumer: kivchat %s, status %d, %zu users, main queue ran: %s, %s: %s\n",
              kiv::KivChatVersionString, static_cast<int>(client->connectionStatus()),
              list->count(), told ? "yes" : "no", comparable ? "comparable" : "not comparable",
              std::string(kiv::kivErrorDescription(error)).c_str());
  token->invalidate();
  client->unregisterDevice();  // drops the list's waiting request
  return told && comparable ? 0 : 1;
}
