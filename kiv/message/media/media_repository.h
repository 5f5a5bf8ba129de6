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

// The images of image messages, in four sizes, and the bytes of file messages:
// from the client's object cache when it holds them, else downloaded from the
// service
// ("/api/v1/messages/<id>/images?size=<word>", "/api/v1/messages/<id>/files",
// the id percent-encoded as one path segment) and then cached. Images are
// cached decoded. The repository writes nothing to the data store. Made and
// called on the main queue.
//
// - A cache hit calls the handler on the object cache's own queue, not on the
// main
//   queue; a download calls it on the main queue.
// - Images and files are cached apart, each under its kind and the key of
//   cacheKeyforMessageId (a file under size large), so a message's file and its
//   large image never stand in for each other.
// - An answer outside 2xx, or a 2xx body that is a JSON object with "code", is
// an error
//   (that code, else the HTTP status) and nothing is cached. An image body that
//   is no image: 800130. Transfer errors come as the transfer reports them
//   (800210 without an access token, the URL-loading codes). An id that cannot
//   be a path segment (empty,
//   "." or ".."): 800110 on the main queue, nothing sent.
// - Only one download of a path runs at a time: a second request of a path
// while its
//   download runs starts nothing, and its handler is never called; the running
//   one answers its own handler only.
// - The look-up holds the repository weakly: released before the cache answers
// a
//   miss, it starts no download and the handler is never called. Released while
//   a download runs, the handler is still called, but nothing is cached.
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

  std::shared_ptr<KivClient> client_;
};

} // namespace kiv

#endif // KIV_MESSAGE_MEDIA_MEDIA_REPOSITORY_H_
