#ifndef KIV_MESSAGE_EDIT_MESSAGE_EDITOR_H_
#define KIV_MESSAGE_EDIT_MESSAGE_EDITOR_H_

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "kiv/live_data/internal/keep_alive.h"
#include "kiv/platform/error/error.h"
#include "kiv/platform/memory/shared_only.h"

namespace kiv {

class KivClient;
class KivNetworkRequest;

// Changes a message's text or custom data and deletes a message on the service. Each
// request is sent once, at once (not queued for a later connection, not retried); it
// writes nothing to the store: the stored message changes when "message.didUpdate" or
// "message.didDelete" brings its new version. Completions run on the main queue; the
// editor keeps itself alive until they ran, so the app may drop it at once. An empty
// message id, an empty text or custom data that is no dictionary: (false, 800110)
// without a call.
class KivMessageEditor : public std::enable_shared_from_this<KivMessageEditor> {
 public:
  using Completion = std::function<void(bool success, const std::optional<Error>& error)>;

  static const char* messageUpdateEndpoint() { return "message.update"; }
  static const char* messageUpdateDataEndpoint() { return "message.updateData"; }
  static const char* messageDeleteEndpoint() { return "message.delete"; }

  static std::shared_ptr<KivMessageEditor> initWithClient(std::shared_ptr<KivClient> client,
                                                          std::string messageId);
  KivMessageEditor(SharedOnlyKey<KivMessageEditor>, std::shared_ptr<KivClient> client,
                   std::string messageId)
      : client_(std::move(client)), messageId_(std::move(messageId)) {}

  // "message.updateData" {"messageId", "data": {"text": text}}.
  void editText(const std::string& text, Completion completion);
  // "message.update" {"messageId", "data": the dictionary}.
  void editCustomMessage(const nlohmann::json& data, Completion completion);
  // "message.delete" {"messageId"}.
  void deleteWithCompletion(Completion completion);
  void sendRequest(std::shared_ptr<KivNetworkRequest> request, Completion completion);

  const std::shared_ptr<KivClient>& client() const { return client_; }
  const std::string& messageId() const { return messageId_; }

 private:
  std::shared_ptr<KivClient> client_;
  std::string messageId_;
  live_internal::KeepAlive<KivMessageEditor> keepAlive_;
};

}  // namespace kiv

#endif  // KIV_MESSAGE_EDIT_MESSAGE_EDITOR_H_
