#ifndef KIV_MESSAGE_MEDIA_MEDIA_REPOSITORY_H_
#define KIV_MESSAGE_MEDIA_MEDIA_REPOSITORY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiv/message/model/message_types.h"
#include "kiv/platform/error/error.h"
#include "kiv/platform/image/image.h"

namespace kiv {

class KivClient;
class ObjectCache;

// The images of image messages, in four sizes, and the bytes of file messages:
// from the client's object cache when it holds them, else downloaded from the service
// ("/api/v1/messages/<id>/images?size=<word>", "/api/v1/messages/<id>/files", the id
// percent-encoded as one path segment) and then cached. The repository writes nothing to
// the data store. Made and called on the main queue.
//
// - Every handler is called on the main queue, for a download and a cache hit alike, and
//   never inside the call that asked.
// - The cache holds what was downloaded, as it came (encoded images, never their pixels),
//   within the cache's own bounds: an image is decoded for every answer, downloaded or
//   cached, off the main queue, one image at a time. An image of more than
//   kMaxImagePixelCount pixels (100 million) or kMaxImageSide pixels on a side
//   (kiv/platform/image/image.h) is not decoded: 800130, and nothing is cached. The
//   main queue only receives the result: no copy of the body, no decoding, no hashing
//   or file writes run there.
// - A download takes at most KivNetworkSession::kMaxMediaSize bytes (2^30): a longer
//   body fails as it arrives (-1103).
// - Images and files are cached apart, each under its kind and the key of
//   cacheKeyforMessageId (a file under size large), so a message's file and its large
//   image never stand in for each other.
// - An answer outside 2xx is an error (its JSON body's "code", else the HTTP status) and
//   nothing is cached. A 2xx body is the item itself, whatever it holds: a file of JSON
//   text with a "code" is a file. An image body that is no image: 800130. Transfer
//   errors come as the transfer reports them (800210 without an access token, the
//   URL-loading codes). An id that cannot be a path segment (empty, "." or ".."):
//   800110, nothing sent.
// - Only one download of a path runs at a time: a second request of a path while its
//   download runs starts nothing, and its handler is never called; the running one
//   answers its own handler only.
// - The look-up holds the repository weakly: released before the cache answers a miss,
//   it starts no download and the handler is never called. Released while a download
//   runs, the handler is still called, but nothing is cached.
class KivMediaRepository
    : public std::enable_shared_from_this<KivMediaRepository> {
public:
  using ImageHandler =
      std::function<void(std::optional<KivImage> image, int64_t size,
                         const std::optional<Error> &error)>;
  using FileHandler =
      std::function<void(std::shared_ptr<const std::vector<uint8_t>> bytes,
                         const std::optional<Error> &error)>;

  static std::shared_ptr<KivMediaRepository>
  initWithClient(std::shared_ptr<KivClient> client);

  void getImageForMessageId(const std::string &messageId, KivMediaSize size,
                            ImageHandler resultHandler);
  void getServerImageForMessageId(const std::string &messageId,
                                  KivMediaSize size,
                                  ImageHandler resultHandler);
  void getFileForMessageId(const std::string &messageId,
                           FileHandler resultHandler);
  void getServerFileForMessageId(const std::string &messageId,
                                 FileHandler resultHandler);
  // Nothing: a file download cannot be cancelled.
  void cancelGetMediaForMessageId(const std::string &messageId);
  // Cancels the running image download of that id and size; its handler gets
  // -999.
  void cancelGetMediaForMessageId(const std::string &messageId,
                                  KivMediaSize size);

  // The download paths; none for an id that cannot be one path segment.
  static std::optional<std::string>
  imageEndPointForMessageId(const std::string &messageId, KivMediaSize size);
  static std::optional<std::string>
  fileEndPointForMessageId(const std::string &messageId);
  // "<id>-<size word>".
  static std::string cacheKeyforMessageId(const std::string &messageId,
                                          KivMediaSize size);

  const std::shared_ptr<KivClient> &client() const { return client_; }

private:
  explicit KivMediaRepository(std::shared_ptr<KivClient> client)
      : client_(std::move(client)) {}

  static std::shared_ptr<ObjectCache> cacheOf(const std::weak_ptr<KivMediaRepository>& weak);

  std::shared_ptr<KivClient> client_;
};

} // namespace kiv

#endif // KIV_MESSAGE_MEDIA_MEDIA_REPOSITORY_H_
