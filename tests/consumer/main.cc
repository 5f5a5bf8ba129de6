// A small app on the installed package: it makes a client, watches the user list, its
// channel list and a channel's message list, and drives the main queue from its own
// poll() loop. It registers nobody, so nothing goes to the network.

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kiv/kiv.h"

int main() {
  std::shared_ptr<kiv::KivClient> client = kiv::KivClient::clientWithApiKey("consumer-key");
  if (!client) {
    std::fprintf(stderr, "consumer: the client's store files did not open\n");
    return 1;
  }
  // The lists an app's main screens watch: users, its channels, a channel's messages.
  auto users = kiv::KivUserRepository::initWithClient(client);
  auto channels = kiv::KivChannelRepository::initWithClient(client);
  auto messages = kiv::KivMessageRepository::initWithClient(client);
  const std::shared_ptr<kiv::KivCollection> lists[] = {
      users->getAllUsersSortedBy(kiv::KivUserSortType::displayName),
      channels->channelsForFilter(kiv::KivChannelQueryFilter::member),
      messages->messagesWithChannelId("consumer-channel", false),
  };
  // Offline, with nobody registered, a list has nothing to show: its first page waits for
  // a connection.
  int told = 0;
  std::vector<std::shared_ptr<kiv::KivNotificationToken>> tokens;
  for (const auto& list : lists) {
    tokens.push_back(list->observeWithBlock([&](const std::shared_ptr<kiv::KivCollection>&,
                                                const std::optional<kiv::KivCollectionChange>&,
                                                const std::optional<kiv::Error>&) { ++told; }));
  }
  bool ran = false;
  kiv::MainQueue::shared().async([&] { ran = true; });

  // The app's own loop: wait on the main queue's descriptor, then run what is due.
  auto& queue = kiv::MainQueue::shared();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ran && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{queue.fileDescriptor(), POLLIN, 0};
    if (::poll(&fd, 1, 100) > 0) queue.runPending();
  }
  bool waiting = true;
  for (const auto& list : lists) {
    waiting = waiting && list->count() == 0 && !list->hasLoadedFirstPage();
  }

  const kiv::Error error = kiv::kivErrorWithCode(kiv::KivErrorCode::noConnection);
  const bool comparable = error.code == kiv::KivErrorCode::noConnection;
  std::printf(
      "consumer: kivchat %s, status %d, %zu users, %zu channels, %zu messages, lists %s, "
      "observers called %d time(s), main queue ran: %s, %s: %s\n",
      kiv::KivChatVersionString, static_cast<int>(client->connectionStatus()), lists[0]->count(),
      lists[1]->count(), lists[2]->count(), waiting ? "waiting" : "not waiting", told,
      ran ? "yes" : "no", comparable ? "comparable" : "not comparable",
      std::string(kiv::kivErrorDescription(error)).c_str());
  for (const auto& token : tokens) token->invalidate();
  client->unregisterDevice();  // drops the lists' waiting requests
  return ran && waiting && comparable ? 0 : 1;
}
