/*
 * Registers handlers under increasing ids and ties each one to a token whose destructor
 * unregisters it.
 */
#include "kiv/network/session/status_observers.h"

#include <vector>

namespace kiv {

namespace {

struct ObservationToken {
  std::function<void()> remove;
  ~ObservationToken() { remove(); }
};

}  // namespace

std::shared_ptr<void> StatusObservers::add(Handler handler) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    id = state_->nextId++;
    state_->handlers.emplace(id, std::move(handler));
  }
  // Weak, so a token may outlive the observers it came from; its removal then does nothing.
  std::weak_ptr<State> weak = state_;
  auto token = std::make_shared<ObservationToken>();
  token->remove = [weak, id] {
    if (auto state = weak.lock()) {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->handlers.erase(id);
    }
  };
  return token;
}

void StatusObservers::notify() const {
  std::vector<Handler> handlers;
  {
    // Copying under the lock lets handlers add or drop observers without deadlock; one removed
    // after the copy still runs this round.
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const auto& [id, handler] : state_->handlers) handlers.push_back(handler);
  }
  for (const auto& handler : handlers) handler();
}

}  // namespace kiv
