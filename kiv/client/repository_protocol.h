#ifndef KIV_CLIENT_REPOSITORY_PROTOCOL_H_
#define KIV_CLIENT_REPOSITORY_PROTOCOL_H_

#include <concepts>
#include <memory>

namespace kiv {

class KivClient;

// A repository with a class-level set-up that every new client runs once.
template <class T>
concept KivRepositoryProtocol = requires(const std::shared_ptr<KivClient>& client) {
  { T::setupRepositoryWithClient(client) } -> std::same_as<void>;
};

}  // namespace kiv

#endif  // KIV_CLIENT_REPOSITORY_PROTOCOL_H_
