/*
 * Drives the create transactions by hand against the fixture's store, with no network: each test
 * writes the echo, then asks for the request or feeds in a reply, and reads the stored row back.
 * The channel planted in SetUp and the config helper give these tests the same user and channel.
 * Two further groups need no store: one checks how a picture is scaled before upload, the other
 * the file size limit.
 */
#include "kiv/message/transactions/message_create_transaction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "kiv/channel/model/channel_model.h"
#include "kiv/live_data/store_transaction.h"
#include "kiv/message/internal/message_store_fixture.h"
#include "kiv/message/message_repository.h"
#include "kiv/message/model/message.h"
#include "kiv/message/model/message_model.h"
#include "kiv/network/coordinator/network_request.h"
#include "kiv/platform/image/image_test_pixels.h"
#include "kiv/platform/image/screen_scale.h"
#include "kiv/platform/time/iso8601.h"

namespace kiv {
namespace {

using namespace image_test;  // the shared pixel and file helpers
using nlohmann::json;
using Strings = std::vector<std::string>;

// Lies in the past, so that an echo made now moves the channel's activity forward.
constexpr const char* kEarlier = "2021-05-01T10:00:00.000Z";

// Puts channel "c" in the store before each test, because preprocessing moves the activity of a
// stored channel only.
class KivMessageCreateTransactionTest : public testing::MessageStoreFixture {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp returns from that function alone; the macro ends this
    // one too, before store_ is used.
    ASSERT_NO_FATAL_FAILURE(MessageStoreFixture::SetUp());
    kivTransactionWithBlock(*store_, [&] {
      KivChannelModel::kivCreateOrUpdateInStore(
          *store_, {{"channelId", "c"}, {"messageCount", 9}, {"lastActivity", kEarlier}});
    });
  }
  std::shared_ptr<KivChannelModel> channel() {
    return store_->objectForPrimaryKey<KivChannelModel>(StoreValue("c"));
  }
  // Fills what all kinds share. The picture or the file bytes are set by the caller on the result.
  static KivMessageCreateConfig config(KivMessageType type, json data,
                                       std::optional<Strings> tags = std::nullopt,
                                       std::optional<std::string> parentId = std::nullopt) {
    KivMessageCreateConfig config;
    config.messageType = type;
    config.userId = "me";
    config.channelId = "c";
    config.data = std::move(data);
    config.tags = std::move(tags);
    config.parentId = std::move(parentId);
    return config;
  }
};

// The echo of each kind as the preprocessing writes it, and the request made after it.
TEST_F(KivMessageCreateTransactionTest, EchoAndRequestOfEachKind) {
  // The tags are out of order and hold an empty one: the echo stores "##a##b", while the request
  // keeps "b", "", "a" as given.
  auto imageConfig = config(KivMessageType::image,
                            {{"caption", ""}, {"fullImage", "false"}, {"mimetype", "image/jpeg"}},
                            Strings{"b", "", "a"});
  // 30 x 20 pixels at scale 2 make 15 x 10 points, the size expected in the placeholder.
  imageConfig.image = makeImage(
      30, 20, [](int, int) { return kRed; }, 2);
  auto fileConfig = config(KivMessageType::file, {{"mimetype", "file"}, {"filename", "r.pdf"}},
                           std::nullopt, "p");
  fileConfig.file = std::vector<uint8_t>{1, 2, 3};
  // Taken before the config moves into its transaction. Moving a vector keeps its buffer, so this
  // address can show later that the bytes were never copied; passing fileConfig by copy would
  // break that.
  const uint8_t* callersBytes = fileConfig.file->data();

  // `data` and `params` are functions because the message id exists only once the transaction has
  // been constructed.
  struct Case {
    const char* name;
    std::shared_ptr<KivMessageCreateTransaction> transaction;
    std::string type;
    std::string tags;                              // stored by the echo
    std::function<json(const std::string&)> data;  // of the echo, by message id
    std::string endpoint;
    KivNetworkType networkType;
    std::function<json(const std::string&)> params;
  } cases[] = {
      {"text with empty tags",
       std::make_shared<KivGenericMessageCreateTransaction>(
           config(KivMessageType::text, {{"text", "hi"}}, Strings{})),
       "text", "",
       [](const std::string&) {
         return json{{"text", "hi"}};
       },
       "message.create", KivNetworkType::rpc,
       [](const std::string& id) {
         // An empty tag list is still sent, as []; only a missing one leaves "tags" out, as in the
         // next row.
         return json{{"type", "text"},
                     {"messageId", id},
                     {"channelId", "c"},
                     {"data", {{"text", "hi"}}},
                     {"tags", json::array()}};
       }},
      {"custom with a parent and no tags",
       std::make_shared<KivGenericMessageCreateTransaction>(
           config(KivMessageType::custom, {{"data", {{"k", 1}}}}, std::nullopt, "p")),
       "custom", "",
       [](const std::string&) {
         return json{{"data", {{"k", 1}}}};
       },
       "message.create", KivNetworkType::rpc,
       [](const std::string& id) {
         // A custom message's data has a "data" key of its own, so the request nests it twice.
         return json{{"type", "custom"},
                     {"messageId", id},
                     {"channelId", "c"},
                     {"data", {{"data", {{"k", 1}}}}},
                     {"parentId", "p"}};
       }},
      {"image with tags that hold an empty one",
       std::make_shared<KivImageMessageCreateTransaction>(imageConfig), "image", "##a##b",
       [](const std::string& id) {
         return json{{"gps", "<null>"}, {"width", 15.0}, {"height", 10.0}, {"key", id}};
       },
       "/api/v1/messages/images", KivNetworkType::http,
       [](const std::string& id) {
         // The caption and the other form fields stand beside the message fields here. The "file"
         // part is checked apart and not listed.
         return json{{"caption", ""},         {"fullImage", "false"}, {"mimetype", "image/jpeg"},
                     {"type", "image"},       {"messageId", id},      {"channelId", "c"},
                     {"tags", {"b", "", "a"}}};
       }},
      {"file with a parent",
       std::make_shared<KivFileMessageCreateTransaction>(std::move(fileConfig)), "file", "",
       [](const std::string& id) {
         return json{{"gps", "<null>"}, {"key", id}};
       },
       "/api/v1/messages/files", KivNetworkType::http,
       [](const std::string& id) {
         return json{{"mimetype", "file"}, {"filename", "r.pdf"}, {"type", "file"},
                     {"messageId", id},    {"channelId", "c"},    {"parentId", "p"}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A lower bound for createdAt, which must be taken before the echo is written.
    const auto before = std::chrono::system_clock::now();
    auto shown =
        std::dynamic_pointer_cast<KivMessageModel>(c.transaction->preprocessWithStore(*store_));
    ASSERT_TRUE(shown);
    const std::string& id = c.transaction->messageId();
    // 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(id.size(), 36u);  // a UUID made on the device
    EXPECT_EQ(shown->messageId(), id);
    EXPECT_EQ(shown->storeKey(), c.transaction->model()->storeKey());
    EXPECT_EQ(shown->type(), c.type);
    EXPECT_EQ(shown->userId(), "me");
    EXPECT_EQ(shown->channelId(), "c");
    EXPECT_EQ(shown->syncState(), KivSyncState::syncing);
    EXPECT_EQ(shown->channelSegment(), -1);
    EXPECT_EQ(shown->tags(), c.tags);
    EXPECT_EQ(shown->dataValue(), c.data(id));
    // The preprocessing sets no fetch time.
    EXPECT_FALSE(shown->_lastFetchTime());
    // Both optionals are dereferenced below, so the test has to stop here if one is empty.
    ASSERT_TRUE(shown->createdAt() && shown->editedAt());
    EXPECT_GE(*shown->createdAt(), before);
    // Exact, with no tolerance, because both times derive from one clock reading.
    EXPECT_EQ(*shown->createdAt() - *shown->editedAt(), std::chrono::seconds(2));
    EXPECT_FALSE(KivMessage(shown, nullptr).isEdited());
    // The channel's activity moves with the echo; its message count does not.
    EXPECT_EQ(channel()->lastActivity(), shown->createdAt());
    EXPECT_EQ(channel()->messageCount(), 9);

    // Asked for after the preprocessing; before it there is no model and the answer would be none.
    auto request = c.transaction->request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->endpoint(), c.endpoint);
    EXPECT_EQ(request->networkType(), c.networkType);
    ASSERT_TRUE(request->params());
    // A copy, so that erasing "file" below leaves the request itself whole.
    json params = *request->params();
    const bool upload = std::dynamic_pointer_cast<KivNetworkHTTPUploadRequest>(request) != nullptr;
    EXPECT_EQ(upload, c.networkType == KivNetworkType::http);
    // contains has to come first: operator[] on a mutable object would insert a null "file" for a
    // socket request.
    EXPECT_EQ(params.contains("file") && params["file"].is_binary(), upload);
    params.erase("file");
    EXPECT_EQ(params, c.params(id));
    // An upload is made once: the file has moved into it.
    if (upload) {
      // Socket requests are built anew on each call, so the same pointer is expected of uploads
      // only.
      EXPECT_EQ(c.transaction->request(), request);
    }
  }
  // The file goes out from the caller's buffer itself, and the image as its JPEG.
  const auto& fileSent = (*cases[3].transaction->request()->params())["file"].get_binary();
  // Equal addresses, not just equal bytes: the buffer went from config to transaction to request
  // by moves alone.
  EXPECT_EQ(fileSent.data(), callersBytes);
  // Rows are picked by position, 2 for the image and 3 for the file, so reordering `cases` means
  // changing these indexes.
  auto sent =
      KivImage::imageWithData((*cases[2].transaction->request()->params())["file"].get_binary());
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->pixelWidth(), 30);
  EXPECT_EQ(sent->pixelHeight(), 20);
}

// Replies and failures of the request, as they reach the echo. Those that leave the
// outcome unknown keep the echo syncing and ask for a look-up of the message by its id.
TEST_F(KivMessageCreateTransactionTest, TheReplyReplacesTheEchoInPlaceAndAFailureMarksIt) {
  // `result` has three forms: none calls processError with `code`, an empty object stands for a
  // full reply built in the loop, where the id is known, and anything else is passed on as it is.
  struct Case {
    const char* name;
    std::optional<json> result;  // none: the request failed with `code`
    KivSyncState state;
    int64_t segment;
    bool looksUp = false;
    int64_t code = 500;
  } cases[] = {
      {"the service's copy", json::object(), KivSyncState::synced, 10},
      {"a reply without messages", json{{"users", json::array()}}, KivSyncState::syncing, -1, true},
      {"a reply with no message", json{{"messages", json::array()}}, KivSyncState::syncing, -1,
       true},
      {"an error", std::nullopt, KivSyncState::failed, -1},
      {"a lost acknowledgement", std::nullopt, KivSyncState::syncing, -1, true, 500000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new transaction for each row gives each its own id and stage, while the echoes gather in
    // one store.
    KivGenericMessageCreateTransaction t(config(KivMessageType::text, {{"text", "hi"}}));
    auto echo = t.preprocessWithStore(*store_);
    ASSERT_TRUE(echo);
    std::shared_ptr<KivStoreModel> shown;
    if (!c.result) {
      t.processError(Error{"Kiv", c.code, nullptr}, *store_);
      // processError answers nothing, so the message is read from the transaction.
      shown = t.model();
    } else if (c.result->empty()) {
      // Carries the echo's own id, as any other would be refused, and segment 10, which must
      // replace the echo's -1.
      shown = t.processResult({{"messages",
                                {{{"messageId", t.messageId()},
                                  {"channelId", "c"},
                                  {"userId", "me"},
                                  {"type", "text"},
                                  {"channelSegment", 10},
                                  {"data", {{"text", "hi"}}}}}},
                               {"users", {{{"userId", "me"}, {"displayName", "Me"}}}}},
                              *store_);
      EXPECT_TRUE(store_->objectForPrimaryKey<KivUserModel>(StoreValue("me")));
    } else {
      shown = t.processResult(*c.result, *store_);
    }
    auto message = std::dynamic_pointer_cast<KivMessageModel>(shown);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->storeKey(), echo->storeKey());  // the same row throughout
    EXPECT_EQ(message->syncState(), c.state);
    EXPECT_EQ(message->channelSegment(), c.segment);
    // The look-up is offered only after the reply has left the stage unknown; for a synced or
    // failed row it must be none.
    auto lookUp = t.followUpRequest();
    ASSERT_EQ(lookUp != nullptr, c.looksUp);
    if (lookUp) {
      EXPECT_EQ(lookUp->endpoint(), "message.get");
      EXPECT_EQ(lookUp->params(), (json{{"messageIds", {t.messageId()}}}));
      // The first call has already moved the stage on to looking up.
      EXPECT_FALSE(t.followUpRequest());  // once
    }
  }
  // One row for each case: a reply that added a second row beside its echo would raise the count.
  EXPECT_EQ(store_->count<KivMessageModel>(), std::size(cases));
}

// An image with transparent parts is sent laid on white, not black.
TEST_F(KivMessageCreateTransactionTest, AnImageWithAlphaIsSentOnWhite) {
  auto c = config(KivMessageType::image, {{"caption", "x"}});
  // The left half is fully transparent with black colour values, so dropping the alpha without a
  // white ground would show black there.
  c.image = makeImage(16, 16, [](int x, int) { return x < 8 ? Rgba{0, 0, 0, 0} : kBlue; });
  KivImageMessageCreateTransaction t(std::move(c));
  ASSERT_TRUE(t.preprocessWithStore(*store_));
  // Looked at before any request() call, which would move the bytes out of the config.
  ASSERT_TRUE(t.config().file);
  auto sent = KivImage::imageWithData(*t.config().file);
  ASSERT_TRUE(sent);
  // Both samples keep clear of the edge at x = 8, and the tolerances leave room for JPEG loss.
  EXPECT_TRUE(near(pixelAt(*sent, 2, 8), kWhite, 12));
  EXPECT_TRUE(near(pixelAt(*sent, 13, 8), kBlue, 24));
  EXPECT_FALSE(t.config().image);  // the picture itself is not kept once encoded
}

// The longer side becomes 1500 pixels at the display scale, for every size, kept upright.
TEST(KivMessageImagePreparationTest, TheLongerSideBecomes1500Pixels) {
  // The screen scale is shared by the whole process, so it is kept here and put back at the end.
  const double scale = mainScreenScale();
  // Points are pixels divided by the display scale: 1500 x 1000 pixels at scale 2 give 750 x 500.
  // The image's own scale does not change the pixel result. The turned picture is stored as 400 x
  // 200 but stands as 200 x 400, hence 750 x 1500.
  struct Case {
    const char* name;
    double displayScale;
    KivImage image;
    KivSize points;
    int pixelWidth, pixelHeight;
  } cases[] = {
      // 3000 x 2000 points.
      {"landscape at scale 2",
       2,
       makeImage(
           1500, 1000, [](int, int) { return kRed; }, 0.5),
       {750, 500},
       1500,
       1000},
      {"small, scaled up",
       2,
       makeImage(300, 200, [](int, int) { return kRed; }),
       {750, 500},
       1500,
       1000},
      {"portrait at scale 1",
       1,
       makeImage(
           100, 300, [](int, int) { return kRed; }, 0.1),
       {500, 1500},
       500,
       1500},
      {"square", 1, makeImage(40, 40, [](int, int) { return kRed; }), {1500, 1500}, 1500, 1500},
      {"an image of scale 3",
       1,
       makeImage(
           300, 600, [](int, int) { return kRed; }, 3),
       {750, 1500},
       750,
       1500},
      {"a turned camera picture (Exif 6) stands upright",
       1,
       *KivImage::imageWithData(
           withApp1(*makeImage(400, 200, [](int, int) { return kRed; }).jpegData(0.9),
                    exifApp1Payload(6, true))),
       {750, 1500},
       750,
       1500},
      {"alpha is kept",
       1,
       makeImage(20, 10,
                 [](int, int) {
                   return Rgba{0, 0, 255, 128};
                 }),
       {1500, 750},
       1500,
       750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to be set before the picture is prepared, since the expected size in points depends on
    // it.
    ASSERT_TRUE(setMainScreenScale(c.displayScale));
    KivImage prepared = KivMessageRepository::prepareImageToUpload(c.image);
    // Points may be off by half a point, while the pixel counts below must match exactly.
    EXPECT_NEAR(prepared.size().width, c.points.width, 0.5);
    EXPECT_NEAR(prepared.size().height, c.points.height, 0.5);
    EXPECT_EQ(prepared.pixelWidth(), c.pixelWidth);
    EXPECT_EQ(prepared.pixelHeight(), c.pixelHeight);
    // The row is found by its name, so renaming it would silently skip this check. Preparing keeps
    // the half-transparent blue; the white ground comes only with the JPEG.
    if (std::string(c.name) == "alpha is kept") {
      EXPECT_TRUE(near(pixelAt(prepared, 700, 300), Rgba{0, 0, 255, 128}, 2));
    }
  }
  // Later tests in the same process would otherwise run at the last row's scale.
  setMainScreenScale(scale);
}

TEST(KivMessageFileSizeTest, FilesOf2To30BytesOrMoreAreRefused) {
  // The whole error is compared, with its domain, code and user information.
  const Error refused{"Size is exceeded", 400, {{"error", "Size is more than 1 GB"}}};
  // The rows stand on both sides of the limit, and the largest 64-bit value shows that nothing
  // wraps round to a small size.
  struct Case {
    uint64_t bytes;
    bool accepted;
  } cases[] = {{0, true},
               {1, true},
               {(uint64_t{1} << 30) - 1, true},
               {uint64_t{1} << 30, false},
               {(uint64_t{1} << 30) + 1, false},
               {std::numeric_limits<uint64_t>::max(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto error = KivFileMessageCreateTransaction::sizeErrorForByteCount(c.bytes);
    EXPECT_EQ(error, c.accepted ? std::nullopt : std::optional<Error>(refused));
  }
}

}  // namespace
}  // namespace kiv
