/*
 * Forwards the public socket calls to the manager core, which is held weakly and looked up again
 * on every call. Without a live core, calls do nothing and the status reads notConnected.
 */
#include "kiv/platform/socketio/socket_client.h"

#include "kiv/platform/socketio/internal/manager_core.h"

namespace kiv {

// A socket whose manager is gone is inert: not connected, and it sends nothing.
static std::shared_ptr<socketio::ManagerCore> live(
    const std::weak_ptr<socketio::ManagerCore>& weak) {
  // The returned pointer keeps the core alive for the caller's call, though a release may still
  // come right after this check.
  auto core = weak.lock();
  return core && !core->isReleased() ? core : nullptr;
}

void SocketAckEmitter::with(const nlohmann::json& items) const {
  // Decoded ids are digits only, so a negative one never stands for a request from the server.
  if (id_ < 0) return;
  if (auto core = live(core_)) core->sendAck(id_, connectionId_, items);
}

SocketIOStatus SocketIOClient::status() const {
  auto core = live(core_);
  return core ? core->status() : SocketIOStatus::notConnected;
}

void SocketIOClient::connect() {
  if (auto core = live(core_)) core->connect();
}

void SocketIOClient::disconnect() {
  if (auto core = live(core_)) core->disconnect();
}

void SocketIOClient::on(const std::string& name, SocketEventHandler handler) {
  if (auto core = live(core_)) core->on(name, std::move(handler));
}

void SocketIOClient::off(const std::string& name) {
  if (auto core = live(core_)) core->off(name);
}

void SocketIOClient::emit(const std::string& name, nlohmann::json items) {
  if (auto core = live(core_)) core->emit(name, std::move(items), std::nullopt, nullptr);
}

void SocketIOClient::emitWithAck(const std::string& name, nlohmann::json items,
                                 std::chrono::milliseconds timeout, SocketAckCallback callback) {
  // Passing a timeout, even zero, is what asks for an acknowledgement. Without a live core the
  // callback is not called.
  if (auto core = live(core_)) core->emit(name, std::move(items), timeout, std::move(callback));
}

}  // namespace kiv
