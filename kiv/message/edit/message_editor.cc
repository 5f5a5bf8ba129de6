/*
 * Turns each edit or delete of one message into a network request and reports the outcome through
 * the caller's completion. The public operations check their input first; what fails the check is
 * answered without touching the network, and the rest goes through sendRequest, which holds the
 * editor until the answer is delivered.
 */
#include "kiv/message/edit/message_editor.h"

#include "kiv/client/client.h"
#include "kiv/client/error_code.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/dispatch/main_queue.h"

namespace kiv {
namespace {

// An empty completion is dropped here, since calling an empty std::function throws.
void refuse(const KivMessageEditor::Completion& completion) {
  if (!completion) return;
  MainQueue::shared().async(
      [completion] { completion(false, kivErrorWithCode(KivErrorCode::invalidInput)); });
}

}  // namespace

std::shared_ptr<KivMessageEditor> KivMessageEditor::initWithClient(
    std::shared_ptr<KivClient> client, std::string messageId) {
  return std::make_shared<KivMessageEditor>(SharedOnlyKey<KivMessageEditor>(), std::move(client),
                                            std::move(messageId));
}

void KivMessageEditor::editText(const std::string& text, Completion completion) {
  if (messageId_.empty() || text.empty()) return refuse(completion);
  sendRequest(KivNetworkRequest::requestWithEndpoint(
                  messageUpdateDataEndpoint(),
                  nlohmann::json{{"messageId", messageId_}, {"data", {{"text", text}}}}),
              std::move(completion));
}

void KivMessageEditor::editCustomMessage(const nlohmann::json& data, Completion completion) {
  // An empty object {} passes, unlike an empty text in editText; null, arrays and strings are
  // refused.
  if (messageId_.empty() || !data.is_object()) return refuse(completion);
  sendRequest(
      KivNetworkRequest::requestWithEndpoint(
          messageUpdateEndpoint(), nlohmann::json{{"messageId", messageId_}, {"data", data}}),
      std::move(completion));
}

void KivMessageEditor::deleteWithCompletion(Completion completion) {
  if (messageId_.empty()) return refuse(completion);
  sendRequest(KivNetworkRequest::requestWithEndpoint(messageDeleteEndpoint(),
                                                     nlohmann::json{{"messageId", messageId_}}),
              std::move(completion));
}

void KivMessageEditor::sendRequest(std::shared_ptr<KivNetworkRequest> request,
                                   Completion completion) {
  // The hold is taken before the request starts, so that an answer cannot arrive ahead of the hold
  // it has to end.
  keepAlive_.begin(shared_from_this());
  std::weak_ptr<KivMessageEditor> weak = weak_from_this();
  client_->coordinator()->beginRequest(
      std::move(request),
      [weak, completion = std::move(completion)](const std::shared_ptr<KivNetworkRequest>&,
                                                 const std::optional<nlohmann::json>&,
                                                 const std::optional<Error>& error) {
        if (completion) completion(!error, error);
        // Ended only after the completion has run. The hold may be the last owner, so the local
        // self keeps the editor alive until end() returns.
        if (auto self = weak.lock()) self->keepAlive_.end();
      });
}

}  // namespace kiv
