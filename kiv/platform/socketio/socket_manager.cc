/*
 * Owns the core, gives the default socket a weak reference to it, and passes the remaining calls
 * straight on.
 */
#include "kiv/platform/socketio/socket_manager.h"

#include "kiv/platform/socketio/internal/manager_core.h"

namespace kiv {

// Plain new, because the socket's constructor is private and std::make_shared could not reach it.
// core_ is declared first, so it exists when the socket is built from it.
SocketManager::SocketManager(std::string url, SocketManagerOptions options)
    : core_(std::make_shared<socketio::ManagerCore>(std::move(url), std::move(options))),
      defaultSocket_(new SocketIOClient(core_)) {}

// Releases explicitly because a temporary reference elsewhere may keep the core in memory past
// this point.
SocketManager::~SocketManager() { core_->release(); }

void SocketManager::connect() { core_->connect(); }
void SocketManager::disconnect() { core_->disconnect(); }
SocketIOStatus SocketManager::status() const { return core_->status(); }

}  // namespace kiv
