#include <gtest/gtest.h>

#include <mutex>

#include "kiv/client/error_code.h"
#include "kiv/message/media/media_repository.h"
#include "kiv/platform/cache/object_cache.h"
#include "kiv/platform/dispatch/main_queue.h"
#include "kiv/platform/http/url_error.h"
#include "tests/support/http_test_support.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/message_client_fixture.h"

namespace kiv::testing {
namespace {

using nlohmann::json;

// What a media handler received, and whether on the main queue (every answer
// should be, but a wrong one must not race the test), so the record is locked.
struct MediaAnswer {
  std::mutex mutex;
  int calls = 0;
  bool onMainQueue = false;
  std::optional<KivImage> image;
  int64_t size = -1;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  std::optional<Error> error;

  KivMediaRepository::ImageHandler imageHandler() {
    return [this](std::optional<KivImage> i, int64_t s,
                  const std::optional<Error> &e) {
      std::lock_guard<std::mutex> lock(mutex);
      ++calls;
      onMainQueue = MainQueue::shared().isCurrent();
      image = std::move(i);
      size = s;
      error = e;
    };
  }
  KivMediaRepository::FileHandler fileHandler() {
    return [this](std::shared_ptr<const std::vector<uint8_t>> b,
                  const std::optional<Error> &e) {
      std::lock_guard<std::mutex> lock(mutex);
      ++calls;
      onMainQueue = MainQueue::shared().isCurrent();
      bytes = std::move(b);
      error = e;
    };
  }
  bool wait() {
    return waitFor([this] {
      std::lock_guard<std::mutex> lock(mutex);
      return calls > 0;
    });
  }
};

// The media repository of the message fixture's client of "me", signed in.
class MessageMediaTest : public MessageClientFixture {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MessageClientFixture::SetUp());
    media_ = KivMediaRepository::initWithClient(test_->client());
  }
  void TearDown() override {
    media_.reset();
    MessageClientFixture::TearDown();
  }

  // A JPEG of width x height pixels, all one grey.
  static std::vector<uint8_t> jpeg(int width, int height) {
    auto image = KivImage::imageWithPixels(
        width, height,
        std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, 128));
    return image->jpegData(0.9).value_or(std::vector<uint8_t>{});
  }
  void serve(const json &item) { service_->post("/control/media", item); }
  size_t downloads() { return service_->get("/control/downloads").size(); }

  std::shared_ptr<KivMediaRepository> media_;
};

// A message's file and its large image share a cache key word, but each is
// served and cached as itself: neither stands in for the other, also from the
// cache.
TEST_F(MessageMediaTest, AFileAndALargeImageOfOneMessage) {
  const auto file = randomBytes(5000);
  serve({{"messageId", "m1"},
         {"kind", "images"},
         {"size", "large"},
         {"base64", base64(jpeg(30, 20))}});
  serve({{"messageId", "m1"}, {"kind", "files"}, {"base64", base64(file)}});

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "downloaded" : "from the cache");
    MediaAnswer image, bytes;
    media_->getImageForMessageId("m1", KivMediaSize::large,
                                 image.imageHandler());
    ASSERT_TRUE(image.wait());
    media_->getFileForMessageId("m1", bytes.fileHandler());
    ASSERT_TRUE(bytes.wait());
    ASSERT_TRUE(image.image) << (image.error ? image.error->code : 0);
    EXPECT_EQ(image.image->pixelWidth(), 30);
    EXPECT_EQ(image.image->pixelHeight(), 20);
    EXPECT_EQ(image.size, 2);
    ASSERT_TRUE(bytes.bytes) << (bytes.error ? bytes.error->code : 0);
    EXPECT_EQ(*bytes.bytes, file);
    // Downloads and cache hits alike answer on the main queue.
    EXPECT_TRUE(image.onMainQueue);
    EXPECT_TRUE(bytes.onMainQueue);
    EXPECT_EQ(downloads(), 2u);
  }
  auto arrived = service_->get("/control/downloads");
  EXPECT_EQ(arrived[0]["path"], "/api/v1/messages/m1/images?size=large");
  EXPECT_EQ(arrived[1]["path"], "/api/v1/messages/m1/files");
  for (const auto &download : arrived)
    EXPECT_EQ(download["userId"], "me"); // bearer checked
}

// Answers that are not the media report an error and cache nothing: the next
// look-up downloads again and gets the real item.
TEST_F(MessageMediaTest, ErrorAnswersAreNeverCached) {
  struct Case {
    const char *name;
    json page; // what the path serves first; none: not found (404)
    int64_t code;
  } cases[] = {
      {"not found", nullptr, 404},
      {"an error page", {{"status", 500}, {"text", "<html>down</html>"}}, 500},
      // A 2xx body is the image itself: JSON is no image.
      {"a code in a 2xx body",
       {{"status", 200}, {"code", 4001}},
       static_cast<int64_t>(KivErrorCode::invalidResponse)},
      {"bytes that are no image",
       {{"base64", base64({1, 2, 3})}},
       static_cast<int64_t>(KivErrorCode::invalidResponse)},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "e" + std::to_string(n++);
    json page = c.page.is_null() ? json::object() : c.page;
    if (!c.page.is_null()) {
      page.update({{"messageId", id}, {"kind", "images"}, {"size", "small"}});
      serve(page);
    }
    MediaAnswer failed;
    media_->getImageForMessageId(id, KivMediaSize::small,
                                 failed.imageHandler());
    ASSERT_TRUE(failed.wait());
    EXPECT_FALSE(failed.image);
    EXPECT_EQ(failed.error, kivErrorWithCode(c.code));

    serve({{"messageId", id},
           {"kind", "images"},
           {"size", "small"},
           {"base64", base64(jpeg(4, 4))}});
    const size_t before = downloads();
    MediaAnswer served;
    media_->getImageForMessageId(id, KivMediaSize::small,
                                 served.imageHandler());
    ASSERT_TRUE(served.wait());
    EXPECT_TRUE(served.image);
    EXPECT_TRUE(served.onMainQueue);
    EXPECT_EQ(downloads(), before + 1);
  }

  // Files too.
  serve({{"messageId", "f"},
         {"kind", "files"},
         {"status", 503},
         {"text", "busy"}});
  MediaAnswer failedFile;
  media_->getFileForMessageId("f", failedFile.fileHandler());
  ASSERT_TRUE(failedFile.wait());
  EXPECT_EQ(failedFile.error, kivErrorWithCode(503));
  serve({{"messageId", "f"}, {"kind", "files"}, {"base64", base64({7, 8})}});
  MediaAnswer file;
  media_->getFileForMessageId("f", file.fileHandler());
  ASSERT_TRUE(file.wait());
  ASSERT_TRUE(file.bytes);
  EXPECT_EQ(*file.bytes, (std::vector<uint8_t>{7, 8}));
}

// A 2xx body is the user's file, whatever it holds; a body beyond the media size
// limit is refused as it arrives, and nothing is cached.
TEST_F(MessageMediaTest, A2xxBodyIsTheFileWithinTheMediaSizeLimit) {
  const std::string text = R"({"code": 200, "name": "a JSON file"})";
  serve({{"messageId", "json"},
         {"kind", "files"},
         {"base64", base64(std::vector<uint8_t>(text.begin(), text.end()))}});
  MediaAnswer file;
  media_->getFileForMessageId("json", file.fileHandler());
  ASSERT_TRUE(file.wait());
  ASSERT_TRUE(file.bytes) << file.error->code;
  EXPECT_EQ(std::string(file.bytes->begin(), file.bytes->end()), text);

  serve({{"messageId", "huge"},
         {"kind", "files"},
         {"base64", base64({1, 2, 3})},
         {"contentLength", (uint64_t{1} << 30) + 1}});
  MediaAnswer huge;
  media_->getFileForMessageId("huge", huge.fileHandler());
  ASSERT_TRUE(huge.wait());
  EXPECT_FALSE(huge.bytes);
  EXPECT_EQ(huge.error,
            kivErrorWithCode(static_cast<int64_t>(UrlErrorCode::dataLengthExceedsMaximum)));
  const auto onDisk = test_->client()->cache()->diskSize();  // the JSON file's entry alone
  EXPECT_GT(onDisk, text.size());
  EXPECT_LT(onDisk, text.size() + 200);
}

// The cache keeps what was downloaded, as it came: an image takes its encoded size
// on disk, not its pixels', and decodes again from there.
TEST_F(MessageMediaTest, TheCacheKeepsImagesEncoded) {
  const auto encoded = jpeg(400, 300);  // 480,000 bytes of pixels
  serve({{"messageId", "m1"}, {"kind", "images"}, {"size", "medium"}, {"base64", base64(encoded)}});
  for (int round = 0; round < 2; ++round) {
    MediaAnswer answer;
    media_->getImageForMessageId("m1", KivMediaSize::medium, answer.imageHandler());
    ASSERT_TRUE(answer.wait());
    ASSERT_TRUE(answer.image);
    EXPECT_EQ(answer.image->pixelWidth(), 400);
  }
  EXPECT_EQ(downloads(), 1u);
  const auto onDisk = test_->client()->cache()->diskSize();
  EXPECT_GE(onDisk, encoded.size());
  EXPECT_LE(onDisk, encoded.size() + 200);
}

// The paths: size words (anything beyond large is full), ids as one
// percent-encoded segment, and ids that cannot be a segment refused with
// nothing sent.
TEST_F(MessageMediaTest, PathsAndCacheKeys) {
  EXPECT_EQ(KivMediaRepository::imageEndPointForMessageId(
                "m1", static_cast<KivMediaSize>(7)),
            "/api/v1/messages/m1/images?size=full");
  EXPECT_EQ(KivMediaRepository::imageEndPointForMessageId("a/b?c",
                                                          KivMediaSize::medium),
            "/api/v1/messages/a%2Fb%3Fc/images?size=medium");
  EXPECT_EQ(KivMediaRepository::fileEndPointForMessageId(".."), std::nullopt);
  EXPECT_EQ(KivMediaRepository::cacheKeyforMessageId(
                "m1", static_cast<KivMediaSize>(7)),
            "m1-full");

  serve({{"messageId", "a/b"}, {"kind", "files"}, {"base64", base64({1})}});
  MediaAnswer slashed, dots;
  media_->getServerFileForMessageId("a/b", slashed.fileHandler());
  ASSERT_TRUE(slashed.wait());
  ASSERT_TRUE(slashed.bytes);
  media_->getServerFileForMessageId("..", dots.fileHandler());
  ASSERT_TRUE(dots.wait());
  EXPECT_EQ(dots.error, kivErrorWithCode(KivErrorCode::invalidInput));
  EXPECT_TRUE(dots.onMainQueue);
  EXPECT_EQ(downloads(), 1u);
}

// Only the first of two look-ups of a running download is answered; cancelling
// one size leaves another running; a repository released while its download
// runs still answers.
TEST_F(MessageMediaTest, RunningDownloads) {
  for (const char *size : {"small", "large"}) {
    serve({{"messageId", "m1"},
           {"kind", "images"},
           {"size", size},
           {"base64", base64(jpeg(8, 8))},
           {"delayMs", 500}});
  }
  MediaAnswer first, second, large, small;
  media_->getServerImageForMessageId("m1", KivMediaSize::small,
                                     first.imageHandler());
  media_->getServerImageForMessageId("m1", KivMediaSize::small,
                                     second.imageHandler());
  ASSERT_TRUE(first.wait());
  EXPECT_TRUE(first.image);

  media_->getServerImageForMessageId("m1", KivMediaSize::large,
                                     large.imageHandler());
  media_->getServerImageForMessageId("m1", KivMediaSize::small,
                                     small.imageHandler());
  ASSERT_TRUE(waitFor([&] { return downloads() == 3; }));
  media_->cancelGetMediaForMessageId("m1", KivMediaSize::large);
  media_.reset();
  ASSERT_TRUE(large.wait());
  EXPECT_EQ(large.error, kivErrorWithCode(-999));
  ASSERT_TRUE(small.wait());
  EXPECT_TRUE(small.image);
  EXPECT_EQ(second.calls, 0);
}

} // namespace
} // namespace kiv::testing
