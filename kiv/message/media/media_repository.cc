/*
 * Fetches the images and files of messages, from the client's object cache when it has them and
 * from the service otherwise. On a miss the lookup moves to the main queue and starts the matching
 * getServer method, which downloads and checks the body, fills the cache and calls the handler.
 * Images are cached decoded, files as raw bytes. The callbacks hold the repository weakly, so a
 * caller has to keep it until a lookup has ended; a download that has begun delivers its result
 * even without it.
 */
#include "kiv/message/media/media_repository.h"

#include <string_view>

#include "kiv/client/client.h"
#include "kiv/client/error_code.h"
#include "kiv/message/model/message.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/cache/object_cache.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/http/url.h"
#include "kiv/platform/image/image_cache_codec.h"
#include "kiv/platform/json/json_reader.h"

namespace kiv {
namespace {

// The object cache keys of the two kinds: one message's large image and its
// file share cacheKeyforMessageId's key, so the kind goes in front.
std::string imageCacheKey(const std::string &messageId, KivMediaSize size) {
  // With a shared key the two kinds would overwrite each other, and a lookup would find an entry
  // of the wrong type.
  return "images/" + KivMediaRepository::cacheKeyforMessageId(messageId, size);
}
std::string fileCacheKey(const std::string &messageId) {
  return "files/" + KivMediaRepository::cacheKeyforMessageId(
                        messageId, KivMediaSize::large);
}

using BodyHandler =
    std::function<void(std::shared_ptr<const std::vector<uint8_t>> bytes,
                       const std::optional<Error> &error)>;

// Downloads `endpoint` and hands the body over on the main queue, or the error:
// the transfer's, or the code of a body that is a JSON object with "code".
void download(const std::shared_ptr<KivClient> &client,
              const std::optional<std::string> &endpoint, BodyHandler handler) {
  // A missing client, a missing coordinator and an endpoint that could not be built are refused
  // alike, through the main queue, so the handler does not run inside the caller's call.
  auto coordinator = client ? client->coordinator() : nullptr;
  if (!endpoint || !coordinator) {
    MainQueue::shared().async([handler] {
      handler(nullptr, kivErrorWithCode(KivErrorCode::invalidInput));
    });
    return;
  }
  coordinator->beginRequest(
      std::make_shared<KivNetworkHTTPDownloadRequest>(*endpoint, std::nullopt,
                                                      KivNetworkType::http),
      [handler](const std::shared_ptr<KivNetworkRequest> &,
                const std::optional<nlohmann::json> &result,
                const std::optional<Error> &error) {
        if (error)
          return handler(nullptr, error);
        if (!result || !result->is_binary()) {
          return handler(nullptr,
                         kivErrorWithCode(KivErrorCode::invalidResponse));
        }
        // get_binary() refers to memory inside `result`, so the bytes are copied once into a
        // shared buffer that outlives this callback and can serve both the cache and the handler.
        auto bytes =
            std::make_shared<const std::vector<uint8_t>>(result->get_binary());
        const std::string_view text(
            reinterpret_cast<const char *>(bytes->data()), bytes->size());
        // A transfer can succeed and still bring an error as its body. {"code": 404} becomes an
        // error with code 404, while {"a": 1} or [1, 2] is handed over as ordinary content.
        if (auto value = json::parse(text); value && value->is_object()) {
          if (auto code = json::intAt(*value, "code"))
            return handler(nullptr, kivErrorWithCode(*code));
        }
        handler(std::move(bytes), std::nullopt);
      });
}

} // namespace

std::shared_ptr<KivMediaRepository>
KivMediaRepository::initWithClient(std::shared_ptr<KivClient> client) {
  return std::shared_ptr<KivMediaRepository>(
      new KivMediaRepository(std::move(client)));
}

std::optional<std::string>
KivMediaRepository::imageEndPointForMessageId(const std::string &messageId,
                                              KivMediaSize size) {
  // An empty result means that no endpoint could be built; download() answers it with
  // invalidInput.
  return endpointPath({"api", "v1", "messages", messageId, "images"},
                      {{"size", KivMessage::valueForMediaSize(size)}});
}

std::optional<std::string>
KivMediaRepository::fileEndPointForMessageId(const std::string &messageId) {
  return endpointPath({"api", "v1", "messages", messageId, "files"});
}

std::string
KivMediaRepository::cacheKeyforMessageId(const std::string &messageId,
                                         KivMediaSize size) {
  // The size is part of the key, so a small image is not given to a caller who asked for the large
  // one.
  return messageId + "-" + KivMessage::valueForMediaSize(size);
}

void KivMediaRepository::getImageForMessageId(const std::string &messageId,
                                              KivMediaSize size,
                                              ImageHandler resultHandler) {
  std::weak_ptr<KivMediaRepository> weak = weak_from_this();
  client_->cache()->objectForKey(
      imageCacheKey(messageId, size),
      [weak, messageId, size, resultHandler](CacheObject object) {
        if (auto image = object.as<KivImage>()) {
          // A hit is answered inside the cache's callback, with no hop to the main queue, unlike a
          // downloaded image.
          resultHandler(*image, static_cast<int64_t>(size), std::nullopt);
          return;
        }
        // The download starts from the main queue, where the repository is
        // used.
        MainQueue::shared().async([weak, messageId, size, resultHandler] {
          // When the repository is gone by now, the lookup ends here without calling the handler.
          if (auto self = weak.lock()) {
            self->getServerImageForMessageId(messageId, size, resultHandler);
          }
        });
      });
}

// Does not look in the cache first, so a direct call downloads again and replaces the cached
// image.
void KivMediaRepository::getServerImageForMessageId(
    const std::string &messageId, KivMediaSize size,
    ImageHandler resultHandler) {
  std::weak_ptr<KivMediaRepository> weak = weak_from_this();
  const int64_t sizeNumber = static_cast<int64_t>(size);
  download(client_, imageEndPointForMessageId(messageId, size),
           [weak, key = imageCacheKey(messageId, size), sizeNumber,
            resultHandler](std::shared_ptr<const std::vector<uint8_t>> bytes,
                           const std::optional<Error> &error) {
             // `bytes` is null when there is an error, so this has to return before the bytes are
             // dereferenced.
             if (error)
               return resultHandler(std::nullopt, sizeNumber, error);
             // Bytes that do not decode are reported as an invalid response and never cached, so a
             // later call downloads them again.
             auto image = KivImage::imageWithData(*bytes);
             if (!image) {
               return resultHandler(
                   std::nullopt, sizeNumber,
                   kivErrorWithCode(KivErrorCode::invalidResponse));
             }
             if (auto self = weak.lock()) {
               // The cache gets a copy of its own, because the original is moved to the handler
               // below.
               self->client_->cache()->setObject(
                   std::make_shared<const KivImage>(*image), key);
             }
             resultHandler(std::move(image), sizeNumber, std::nullopt);
           });
}

void KivMediaRepository::getFileForMessageId(const std::string &messageId,
                                             FileHandler resultHandler) {
  std::weak_ptr<KivMediaRepository> weak = weak_from_this();
  client_->cache()->objectForKey(
      fileCacheKey(messageId),
      [weak, messageId, resultHandler](CacheObject object) {
        if (auto bytes = object.as<std::vector<uint8_t>>()) {
          // The handler shares the cached buffer instead of getting a copy of what may be a large
          // file.
          resultHandler(std::move(bytes), std::nullopt);
          return;
        }
        MainQueue::shared().async([weak, messageId, resultHandler] {
          if (auto self = weak.lock())
            self->getServerFileForMessageId(messageId, resultHandler);
        });
      });
}

void KivMediaRepository::getServerFileForMessageId(const std::string &messageId,
                                                   FileHandler resultHandler) {
  std::weak_ptr<KivMediaRepository> weak = weak_from_this();
  download(client_, fileEndPointForMessageId(messageId),
           [weak, key = fileCacheKey(messageId),
            resultHandler](std::shared_ptr<const std::vector<uint8_t>> bytes,
                           const std::optional<Error> &error) {
             if (error)
               return resultHandler(nullptr, error);
             // Caching has to come first, since the next step moves the pointer away. Unlike an
             // image, a file is not checked beyond what download() does.
             if (auto self = weak.lock())
               self->client_->cache()->setObject(bytes, key);
             resultHandler(std::move(bytes), std::nullopt);
           });
}

void KivMediaRepository::cancelGetMediaForMessageId(const std::string &) {}

void KivMediaRepository::cancelGetMediaForMessageId(
    const std::string &messageId, KivMediaSize size) {
  // The coordinator finds a request by its endpoint, so id and size must be those the image was
  // asked with; a file download has another endpoint and goes on.
  auto endpoint = imageEndPointForMessageId(messageId, size);
  if (endpoint && client_->coordinator())
    client_->coordinator()->cancelRequestWithEndpoint(*endpoint);
}

} // namespace kiv
