#ifndef KIV_MESSAGE_MESSAGE_REPOSITORY_H_
#define KIV_MESSAGE_MESSAGE_REPOSITORY_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kiv/live_data/model_protocol.h"
#include "kiv/message/model/message_types.h"
#include "kiv/platform/error/error.h"
#include "kiv/platform/image/image.h"

namespace kiv {

class KivClient;
class KivCollection;
class KivNetworkRequestToken;
class KivObject;
class KivObjectTransactionProtocol;
struct KivMessageCreateConfig;

// The app's entry point to messages: sending text, custom, image and file messages
// (each shown at once as a local echo), live lists of a channel's messages, the live
// single message, and a message's tags. Made and used on the main queue. Live lists and
// objects it returned keep working after it is released: their transformer holds it.
class KivMessageRepository : public std::enable_shared_from_this<KivMessageRepository> {
 public:
  using Completion = std::function<void(bool success, const std::optional<Error>& error)>;

  static const char* messageSetTagsEndpoint() { return "message.updateTag"; }
  static const char* messageDidCreateEvent() { return "message.didCreate"; }
  static const char* messageDidUpdateEvent() { return "message.didUpdate"; }
  static const char* messageDidDeleteEvent() { return "message.didDelete"; }

  // Class-level set-up, called once per client by the client's start-up after the
  // channel repository's: binds the three message events on the client's coordinator
  // (bindMessageEvents). Their responders hold the client weakly.
  static void setupRepositoryWithClient(const std::shared_ptr<KivClient>& client);
  // Settles the messages whose echoes a restart left failed (failUnsentEchoes): looks
  // them up once by their ids when the client is next connected; each the service has
  // becomes synced with its copy, the others stay failed. A logout drops the look-up.
  static void settleUnsentMessages(const std::shared_ptr<KivClient>& client,
                                   const std::vector<std::string>& messageIds);

  static std::shared_ptr<KivMessageRepository> initWithClient(std::shared_ptr<KivClient> client);

  // Stored message -> KivMessage with this repository's client; holds the repository.
  KivModelTransformer messageTransformer();
  // Stored message reaction -> KivMessageReaction with this repository's client; holds
  // the repository.
  KivModelTransformer messageReactionTransformer();
  // The live list of a message's reactions, in store order. Building it forgets the
  // message's stored reactions: it shows what the service's pages bring.
  std::shared_ptr<KivCollection> allMessageReactionsWithMessageId(const std::string& messageId);

  // Sets a message's tags on the service ("message.updateTag"; none sends []). It waits
  // for a connection; a second call for the same message before the first was sent
  // drops the first, whose completion then never runs (other messages' calls are kept).
  // The completion (optional) runs on the main queue; nothing is stored. An empty
  // message id: (false, 800110) with nothing sent.
  void setTagsForMessage(const std::string& messageId,
                         const std::optional<std::vector<std::string>>& tags,
                         Completion completion);

  // Text messages ({"text": text}). Without tags the short form sends [] and the form
  // with a parent sends no tags.
  std::shared_ptr<KivObject> createTextMessageWithChannelId(const std::string& channelId,
                                                            const std::string& text);
  std::shared_ptr<KivObject> createTextMessageWithChannelId(const std::string& channelId,
                                                            const std::string& text,
                                                            std::vector<std::string> tags);
  std::shared_ptr<KivObject> createTextMessageWithChannelId(const std::string& channelId,
                                                            const std::string& text,
                                                            const std::string& parentId);
  std::shared_ptr<KivObject> createTextMessageWithChannelId(const std::string& channelId,
                                                            const std::string& text,
                                                            std::vector<std::string> tags,
                                                            const std::string& parentId);
  // Custom messages ({"data": data}). Without tags no tags are sent.
  std::shared_ptr<KivObject> createCustomMessageWithChannelId(const std::string& channelId,
                                                              nlohmann::json data);
  std::shared_ptr<KivObject> createCustomMessageWithChannelId(const std::string& channelId,
                                                              nlohmann::json data,
                                                              std::vector<std::string> tags);
  std::shared_ptr<KivObject> createCustomMessageWithChannelId(const std::string& channelId,
                                                              nlohmann::json data,
                                                              const std::string& parentId);
  std::shared_ptr<KivObject> createCustomMessageWithChannelId(const std::string& channelId,
                                                              nlohmann::json data,
                                                              std::vector<std::string> tags,
                                                              const std::string& parentId);
  // Image messages: the image is first made at most 1500 pixels on its longer side
  // (prepareImageToUpload) unless fullImage, then sent as JPEG. No caption sends "".
  // Without tags the short form sends none in the form, like the form with a parent.
  std::shared_ptr<KivObject> createImageMessageWithChannelId(
      const std::string& channelId, const KivImage& image,
      const std::optional<std::string>& caption, bool fullImage);
  std::shared_ptr<KivObject> createImageMessageWithChannelId(
      const std::string& channelId, const KivImage& image,
      const std::optional<std::string>& caption, bool fullImage, std::vector<std::string> tags);
  std::shared_ptr<KivObject> createImageMessageWithChannelId(
      const std::string& channelId, const KivImage& image,
      const std::optional<std::string>& caption, bool fullImage, const std::string& parentId);
  std::shared_ptr<KivObject> createImageMessageWithChannelId(
      const std::string& channelId, const KivImage& image,
      const std::optional<std::string>& caption, bool fullImage, std::vector<std::string> tags,
      const std::string& parentId);
  // A file message of the caller's bytes, sent from them (move them in to avoid a copy).
  // A file of 2^30 bytes or more makes nothing: none is answered and the completion
  // (when given) is called at once, before this returns, with NO and the size error of
  // KivFileMessageCreateTransaction::sizeErrorForByteCount. Otherwise the completion is
  // not called: the live object reports the outcome.
  std::shared_ptr<KivObject> createFileMessageWithChannelId(
      const std::string& channelId, std::vector<uint8_t> data, const std::string& filename,
      const std::optional<std::vector<std::string>>& tags,
      const std::optional<std::string>& parentId, const Completion& completion);

  // The image scaled (aspect fit, at the display scale) so that its longer side is
  // 1500 pixels, smaller images scaled up; the image itself when scaling gives none.
  static KivImage prepareImageToUpload(const KivImage& image);

  // A channel's messages, oldest first (newest first when reversed), filtered by tags
  // (any of the including, none of the excluding) and, with filterByParentId, by parent
  // (none given: messages without a parent).
  std::shared_ptr<KivCollection> messagesWithChannelId(const std::string& channelId, bool reverse);
  std::shared_ptr<KivCollection> messagesWithChannelId(const std::string& channelId,
                                                       std::vector<std::string> includingTags,
                                                       std::vector<std::string> excludingTags,
                                                       bool reverse);
  std::shared_ptr<KivCollection> messagesWithChannelId(const std::string& channelId,
                                                       bool filterByParentId,
                                                       const std::optional<std::string>& parentId,
                                                       bool reverse);
  std::shared_ptr<KivCollection> messagesWithChannelId(const std::string& channelId,
                                                       std::vector<std::string> includingTags,
                                                       std::vector<std::string> excludingTags,
                                                       bool filterByParentId,
                                                       const std::optional<std::string>& parentId,
                                                       bool reverse);
  // The stored message at once when there is one, then the service's copy.
  std::shared_ptr<KivObject> getMessage(const std::string& messageId);

  const std::shared_ptr<KivClient>& client() const { return client_; }
  // The waiting tag requests, one per message id.
  size_t ongoingRequestCount() const { return ongoingRequests_.size(); }

 private:
  explicit KivMessageRepository(std::shared_ptr<KivClient> client);
  KivMessageCreateConfig makeConfig(KivMessageType messageType, const std::string& channelId,
                                    nlohmann::json data,
                                    std::optional<std::vector<std::string>> tags,
                                    std::optional<std::string> parentId) const;
  std::shared_ptr<KivObject> liveMessage(std::shared_ptr<KivObjectTransactionProtocol> transaction);
  std::shared_ptr<KivObject> createTextMessage(const std::string& channelId,
                                               const std::string& text,
                                               std::optional<std::vector<std::string>> tags,
                                               std::optional<std::string> parentId);
  std::shared_ptr<KivObject> createCustomMessage(const std::string& channelId, nlohmann::json data,
                                                 std::optional<std::vector<std::string>> tags,
                                                 std::optional<std::string> parentId);
  std::shared_ptr<KivObject> createImageMessage(const std::string& channelId, const KivImage& image,
                                                const std::optional<std::string>& caption,
                                                bool fullImage,
                                                std::optional<std::vector<std::string>> tags,
                                                std::optional<std::string> parentId);

  struct OngoingRequest {
    uint64_t call = 0;
    std::shared_ptr<KivNetworkRequestToken> token;
  };

  std::shared_ptr<KivClient> client_;
  // "setTags" requests by message id.
  std::map<std::string, OngoingRequest> ongoingRequests_;
  uint64_t calls_ = 0;
};

}  // namespace kiv

#endif  // KIV_MESSAGE_MESSAGE_REPOSITORY_H_
