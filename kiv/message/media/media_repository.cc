#include "kiv/message/media/media_repository.h"

#include "kiv/client/client.h"
#include "kiv/client/error_code.h"
#include "kiv/message/model/message.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/cache/object_cache.h"
#include "kiv/platform/dispatch/dispatch_queue.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/http/url.h"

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

using BodyHandler = std::function<void(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                       const std::optional<Error>& error)>;

// Where downloaded and cached media is worked on: images decoded, bytes written to the
// cache. Serial, so that at most one image is being decoded at a time, and never the
// main queue, which only receives the result.
DispatchQueue& mediaQueue() {
  static DispatchQueue* queue = new DispatchQueue("com.kiv.media");  // never destroyed
  return *queue;
}

// Downloads `endpoint` and hands the body over on the main queue, or the error: the
// transfer's, which for an answer outside 2xx is its "code" or status. A 2xx body is the
// item itself, whatever it holds.
void download(const std::shared_ptr<KivClient>& client, const std::optional<std::string>& endpoint,
              BodyHandler handler) {
  auto coordinator = client ? client->coordinator() : nullptr;
  if (!endpoint || !coordinator) {
    MainQueue::shared().async(
        [handler] { handler(nullptr, kivErrorWithCode(KivErrorCode::invalidInput)); });
    return;
  }
  coordinator->beginRequest(
      std::make_shared<KivNetworkHTTPDownloadRequest>(*endpoint, std::nullopt,
                                                      KivNetworkType::http),
      [handler](const std::shared_ptr<KivNetworkRequest>&,
                const std::optional<nlohmann::json>& result, const std::optional<Error>& error) {
        if (error) return handler(nullptr, error);
        if (!result || !result->is_binary()) {
          return handler(nullptr, kivErrorWithCode(KivErrorCode::invalidResponse));
        }
        // The coordinator hands this completion a result of its own that nothing reads
        // afterwards: the body is moved out, so a large file is not copied here.
        auto& body = const_cast<nlohmann::json&>(*result).get_binary();
        handler(std::make_shared<const std::vector<uint8_t>>(
                    std::move(static_cast<std::vector<uint8_t>&>(body))),
                std::nullopt);
      });
}

// Decodes `bytes` on the media queue and hands the image, or 800130, to `handler` on the
// main queue; when the bytes are an image and `cache` is given, they are stored there
// under `key` first.
void decodeImage(std::shared_ptr<const std::vector<uint8_t>> bytes, int64_t size,
                 std::shared_ptr<ObjectCache> cache, std::string key,
                 KivMediaRepository::ImageHandler handler) {
  mediaQueue().async([bytes = std::move(bytes), size, cache = std::move(cache),
                      key = std::move(key), handler = std::move(handler)] {
    auto image = KivImage::imageWithData(*bytes);
    if (image && cache) cache->setObject(bytes, key);
    MainQueue::shared().async([image = std::move(image), size, handler] {
      if (image) return handler(image, size, std::nullopt);
      handler(std::nullopt, size, kivErrorWithCode(KivErrorCode::invalidResponse));
    });
  });
}

} // namespace

// The client's cache while the repository exists (what a download stores into), else
// none. On the main queue, so that the repository is never released elsewhere.
std::shared_ptr<ObjectCache> KivMediaRepository::cacheOf(
    const std::weak_ptr<KivMediaRepository>& weak) {
  auto self = weak.lock();
  return self ? self->client_->cache() : nullptr;
}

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

void KivMediaRepository::getImageForMessageId(const std::string& messageId, KivMediaSize size,
                                              ImageHandler resultHandler) {
  std::weak_ptr<KivMediaRepository> weak = weak_from_this();
  client_->cache()->objectForKey(
      imageCacheKey(messageId, size), [weak, messageId, size, resultHandler](CacheObject object) {
        if (auto bytes = object.as<std::vector<uint8_t>>()) {
          // Stored only once they decoded, so they decode again.
          decodeImage(std::move(bytes), static_cast<int64_t>(size), nullptr, {}, resultHandler);
          return;
        }
        // The download starts from the main queue, where the repository is used.
        MainQueue::shared().async([weak, messageId, size, resultHandler] {
          if (auto self = weak.lock()) {
            self->getServerImageForMessageId(messageId, size, resultHandler);
          }
        });
      });
}

void KivMediaRepository::getServerImageForMessageId(const std::string& messageId, KivMediaSize size,
                                                    ImageHandler resultHandler) {
  std::weak_ptr<KivMediaRepository> weak = weak_from_this();
  const int64_t sizeNumber = static_cast<int64_t>(size);
  download(
      client_, imageEndPointForMessageId(messageId, size),
      [weak, key = imageCacheKey(messageId, size), sizeNumber, resultHandler](
          std::shared_ptr<const std::vector<uint8_t>> bytes, const std::optional<Error>& error) {
        if (error) return resultHandler(std::nullopt, sizeNumber, error);
        decodeImage(std::move(bytes), sizeNumber, cacheOf(weak), key, resultHandler);
      });
}

void KivMediaRepository::getFileForMessageId(const std::string& messageId,
                                             FileHandler resultHandler) {
  std::weak_ptr<KivMediaRepository> weak = weak_from_this();
  client_->cache()->objectForKey(
      fileCacheKey(messageId), [weak, messageId, resultHandler](CacheObject object) {
        auto bytes = object.as<std::vector<uint8_t>>();
        MainQueue::shared().async([weak, messageId, resultHandler, bytes = std::move(bytes)] {
          if (bytes) return resultHandler(bytes, std::nullopt);
          if (auto self = weak.lock()) self->getServerFileForMessageId(messageId, resultHandler);
        });
      });
}

void KivMediaRepository::getServerFileForMessageId(const std::string& messageId,
                                                   FileHandler resultHandler) {
  std::weak_ptr<KivMediaRepository> weak = weak_from_this();
  download(
      client_, fileEndPointForMessageId(messageId),
      [weak, key = fileCacheKey(messageId), resultHandler](
          std::shared_ptr<const std::vector<uint8_t>> bytes, const std::optional<Error>& error) {
        if (error) return resultHandler(nullptr, error);
        auto cache = cacheOf(weak);
        if (!cache) return resultHandler(std::move(bytes), std::nullopt);
        // Hashing and writing a large file is no work for the main queue.
        mediaQueue().async([cache = std::move(cache), key, bytes = std::move(bytes),
                            resultHandler] {
          cache->setObject(bytes, key);
          MainQueue::shared().async([bytes, resultHandler] { resultHandler(bytes, std::nullopt); });
        });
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
