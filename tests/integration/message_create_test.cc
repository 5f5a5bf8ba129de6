/*
 * Creates messages through the fixture's repositories and checks the outcome from three sides: the
 * live object with its stored row, the requests and uploads the service recorded, and the messages
 * the service holds. A create writes a local echo in state syncing before it returns, and the
 * service's answer later moves that same row to synced or failed. The tests therefore read the
 * echo first, then wait, then compare. Table-driven tests call SetUp() again for each case,
 * because their counts of requests and rows assume a service and a store with nothing left from
 * the case before. Checks that something did not happen come after drainMainQueue(), so that work
 * already posted has had its turn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "kiv/channel/model/channel_model.h"
#include "kiv/client/error_code.h"
#include "kiv/feed/post/builder/post_creation_builder.h"
#include "kiv/feed/post/post_creator.h"
#include "kiv/live_data/collection.h"
#include "kiv/live_data/object.h"
#include "kiv/message/transactions/message_create_transaction.h"
#include "kiv/network/coordinator/network_coordinator.h"
#include "kiv/platform/http/url.h"
#include "kiv/platform/image/image_test_pixels.h"
#include "kiv/platform/image/screen_scale.h"
#include "kiv/user/model/user_model.h"
#include "tests/support/http_test_support.h"
#include "tests/support/live_test_transactions.h"
#include "tests/support/main_queue_wait.h"
#include "tests/support/message_client_fixture.h"
#include "tests/support/session_support.h"
#include "tests/support/test_client.h"

namespace kiv::testing {
namespace {

using namespace image_test;  // the shared pixel helpers
using nlohmann::json;
using Strings = std::vector<std::string>;

// Null comes back both for a null object and for a live object that holds no message, as after a
// create refused for want of a user, so check the result before reading through it.
std::shared_ptr<KivMessage> viewOf(const std::shared_ptr<KivObject>& object) {
  return object ? object->objectAs<KivMessage>() : nullptr;
}

// Asks for the view anew on each call and is false while there is none, which makes it usable as a
// waitFor condition from the moment the object exists.
bool synced(const std::shared_ptr<KivObject>& object) {
  auto view = viewOf(object);
  return view && view->syncState() == KivSyncState::synced;
}

// The values of the form fields of one upload with this name.
Strings fieldValues(const json& upload, const std::string& name) {
  // Values keep the order of the form, so tags[] sent twice as b then a gives {"b", "a"}. A
  // missing field gives an empty list, while a field sent with an empty value gives one empty
  // string; the caption check depends on that difference.
  Strings values;
  for (const auto& field : upload["fields"]) {
    if (field[0] == name) values.push_back(field[1]);
  }
  return values;
}

// Owns the live objects a test wants to outlast the statement that made them. Cases that run
// SetUp() again do not empty the list, so it gathers the objects of the whole test until
// TearDown().
class MessageCreateTest : public MessageClientFixture {
 protected:
  // The live objects are let go first, while what the base fixture set up is still there; the base
  // teardown must stay last.
  void TearDown() override {
    objects_.clear();
    MessageClientFixture::TearDown();
  }
  // Keeps a live object for the rest of the test, as an app would.
  std::shared_ptr<KivObject> keep(std::shared_ptr<KivObject> object) {
    // Hands back the same pointer it stores, so a create can be wrapped in place. A null is stored
    // and returned like any other value, which leaves the null check to the caller.
    objects_.push_back(object);
    return object;
  }
  std::vector<std::shared_ptr<KivObject>> objects_;
};

using Make = std::function<std::shared_ptr<KivObject>(KivMessageRepository&)>;

// Columns 0 to 29 are red and 30 to 59 green. The tests that use it look at the request or the
// state and not at the pixels; the pixel check further down builds its own image.
KivImage picture() {
  return makeImage(60, 40, [](int x, int) { return x < 30 ? kRed : kGreen; });
}

// Every create operation: the echo at once, what reaches the service (tags as given,
// [] or none at all, and the parent), and the service's copy replacing the echo in
// place.
TEST_F(MessageCreateTest, EachKindSendsItsTagsAndParentAndComesBackInPlace) {
  // Deliberately out of order: the request must carry b, a as given, while the stored row must
  // hold them sorted, so the two checks cannot pass for each other.
  const Strings tags = {"b", "a"};
  const std::vector<uint8_t> bytes = {'%', 'P', 'D', 'F'};
  auto noCompletion = KivMessageRepository::Completion();
  struct Case {
    const char* name;
    Make make;
    const char* type;
    // No value means the request has no tags key, and an empty list means the key is sent as [].
    // The two differ in a socket call but look alike in an upload form.
    std::optional<Strings> sentTags;  // none: no tags at all
    bool withParent;
  } cases[] = {
      {"text", [](auto& r) { return r.createTextMessageWithChannelId("c", "hi"); }, "text",
       Strings{}, false},
      {"text, tags",
       [&](auto& r) { return r.createTextMessageWithChannelId("c", "hi", Strings(tags)); }, "text",
       tags, false},
      {"text, parent",
       [](auto& r) { return r.createTextMessageWithChannelId("c", "hi", std::string("p")); },
       "text", std::nullopt, true},
      {"text, tags and parent",
       [&](auto& r) { return r.createTextMessageWithChannelId("c", "hi", Strings(tags), "p"); },
       "text", tags, true},
      {"custom",
       [](auto& r) {
         return r.createCustomMessageWithChannelId("c", {{"k", 1}});
       },
       "custom", std::nullopt, false},
      {"custom, tags",
       [&](auto& r) {
         return r.createCustomMessageWithChannelId("c", {{"k", 1}}, Strings(tags));
       },
       "custom", tags, false},
      {"custom, parent",
       [](auto& r) {
         return r.createCustomMessageWithChannelId("c", {{"k", 1}}, std::string("p"));
       },
       "custom", std::nullopt, true},
      {"custom, tags and parent",
       [&](auto& r) {
         return r.createCustomMessageWithChannelId("c", {{"k", 1}}, Strings(tags), "p");
       },
       "custom", tags, true},
      {"image",
       [](auto& r) { return r.createImageMessageWithChannelId("c", picture(), "cap", false); },
       "image", Strings{}, false},
      {"image, tags",
       [&](auto& r) {
         return r.createImageMessageWithChannelId("c", picture(), std::nullopt, true,
                                                  Strings(tags));
       },
       "image", tags, false},
      {"image, parent",
       [](auto& r) {
         return r.createImageMessageWithChannelId("c", picture(), "cap", false, std::string("p"));
       },
       "image", std::nullopt, true},
      {"image, tags and parent",
       [&](auto& r) {
         return r.createImageMessageWithChannelId("c", picture(), "cap", false, Strings(tags), "p");
       },
       "image", tags, true},
      {"file",
       [&](auto& r) {
         return r.createFileMessageWithChannelId("c", bytes, "r.pdf", std::nullopt, std::nullopt,
                                                 noCompletion);
       },
       "file", std::nullopt, false},
      {"file, tags and parent",
       [&](auto& r) {
         return r.createFileMessageWithChannelId("c", bytes, "r.pdf", tags, "p", noCompletion);
       },
       "file", tags, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest has already run SetUp() once before the body; running it per case is what lets the
    // checks below expect exactly one call or one upload and a segment of 2.
    SetUp();
    // The parent is seeded for the cases without one too. It takes segment 1 of the channel, so
    // the created message gets segment 2 in each case.
    seedMessages({{{"channelId", "c"}, {"userId", "other"}, {"messageId", "p"}}});
    ASSERT_TRUE(test_->connect());
    auto object = keep(c.make(*messages_));
    ASSERT_TRUE(object);
    auto echo = viewOf(object);
    ASSERT_TRUE(echo);  // shown at once
    // Nothing is waited for between the create and these checks, so they see the echo before the
    // answer is handled: syncing, and with segment -1 in place of a number from the service.
    EXPECT_EQ(object->dataStatus(), KivDataStatus::local);
    EXPECT_EQ(echo->syncState(), KivSyncState::syncing);
    EXPECT_EQ(echo->messageModel()->channelSegment(), -1);
    EXPECT_EQ(echo->userId(), "me");
    // Key and id are copied out now because a view follows its row; read after the answer, the old
    // view could no longer prove that the row stayed the same.
    const int64_t echoKey = echo->messageModel()->storeKey();
    const std::string id = *echo->messageId();

    ASSERT_TRUE(waitFor([&] { return synced(object); }));
    EXPECT_EQ(object->dataStatus(), KivDataStatus::fresh);
    auto copy = viewOf(object);
    EXPECT_EQ(copy->messageModel()->storeKey(), echoKey);  // the echo's own row
    EXPECT_EQ(copy->messageId(), id);
    EXPECT_EQ(copy->messageModel()->channelSegment(), 2);  // after the parent's 1
    EXPECT_EQ(copy->parentId(), c.withParent ? std::optional<std::string>("p") : std::nullopt);
    // Given b, a the row reads back a, b. Tags sent as [] and tags not sent at all both read back
    // as an empty list.
    EXPECT_EQ(copy->tags(),
              c.sentTags ? KivMessageModel::sortArrayOfStrings(*c.sentTags) : Strings{});
    ASSERT_TRUE(copy->user());
    EXPECT_EQ(copy->user()->userId(), "me");

    const json held = serviceMessage(id);
    ASSERT_FALSE(held.is_null());
    EXPECT_EQ(held["type"], c.type);
    // Text and custom messages travel as message.create calls on the socket, images and files as
    // HTTP uploads, and the service records the two in different places.
    if (std::string(c.type) == "text" || std::string(c.type) == "custom") {
      auto calls = received("message.create");
      ASSERT_EQ(calls.size(), 1u);
      const json& sent = calls[0];
      EXPECT_EQ(sent["messageId"], id);
      EXPECT_EQ(sent["channelId"], "c");
      // The text sits directly in the payload as {"text": "hi"}, but custom data is wrapped once
      // more: {"k": 1} is sent as {"data": {"k": 1}}.
      const json data =
          std::string(c.type) == "text" ? json{{"text", "hi"}} : json{{"data", {{"k", 1}}}};
      EXPECT_EQ(sent["data"], data);
      // Tests for the key itself, since a comparison of values could not tell a missing key from
      // an empty list: "text" must send [], "text, parent" must send no tags key.
      EXPECT_EQ(sent.contains("tags"), c.sentTags.has_value());
      if (c.sentTags) {
        EXPECT_EQ(sent["tags"], *c.sentTags);
      }
      // A missing parentId falls back to a null json here, so a request without the key and one
      // with an explicit null both pass for the cases without a parent.
      EXPECT_EQ(sent.value("parentId", json()), c.withParent ? json("p") : json());
    } else {
      auto uploads = service_->get("/control/uploads");
      ASSERT_EQ(uploads.size(), 1u);
      const json& upload = uploads[0];
      // The last path segment is the type in the plural, so an image goes to
      // /api/v1/messages/images and a file to /api/v1/messages/files.
      EXPECT_EQ(upload["path"], std::string("/api/v1/messages/") + c.type + "s");
      EXPECT_EQ(upload["userId"], "me");  // the bearer token
      EXPECT_EQ(fieldValues(upload, "messageId"), Strings{id});
      EXPECT_EQ(fieldValues(upload, "type"), Strings{c.type});
      // A form repeats the field once per tag, so an empty list leaves no trace in it; that is why
      // both kinds of no tags are compared with an empty list.
      EXPECT_EQ(fieldValues(upload, "tags[]"), c.sentTags.value_or(Strings{}));
      EXPECT_EQ(fieldValues(upload, "parentId"), c.withParent ? Strings{"p"} : Strings{});
      ASSERT_EQ(upload["files"].size(), 1u);
      const json& file = upload["files"][0];
      if (std::string(c.type) == "file") {
        EXPECT_EQ(file["filename"], "r.pdf");
        EXPECT_EQ(file["base64"], base64(bytes));
        // The file part is the last part of the form, and its content type is the literal word
        // file, not a type derived from r.pdf.
        EXPECT_NE(upload["partHeaders"].back().get<std::string>().find("Content-Type: file"),
                  std::string::npos);
      } else {
        EXPECT_EQ(file["filename"], "file");
        EXPECT_EQ(file["mimeType"], "image/jpeg");
        // One case asks for the full image and gives no caption. The missing caption must still go
        // out as an empty field, not be left out.
        const bool full = std::string(c.name) == "image, tags";
        EXPECT_EQ(fieldValues(upload, "fullImage"), Strings{full ? "true" : "false"});
        EXPECT_EQ(fieldValues(upload, "caption"), Strings{full ? "" : "cap"});
      }
    }
  }
}

// The echo is in the channel's live list at once, as one inserted row, and the
// service's copy modifies that row; the channel's other members hear of the message.
TEST_F(MessageCreateTest, TheEchoShowsInTheListAtOnceAndTheCopyReplacesItInPlace) {
  seedMessages({{{"channelId", "c"}, {"userId", "other"}, {"messageId", "m1"}},
                {{"channelId", "c"}, {"userId", "other"}, {"messageId", "m2"}}});
  auto other = makeTestClient(*service_, "other");
  ASSERT_TRUE(other);
  std::vector<json> heard;
  // Bound before connecting, so the event cannot arrive ahead of its handler. The handler writes
  // to heard by reference, which matters for the clean-up at the end.
  other->coordinator().bind("message.didCreate", [&](const std::string&, const json& payload) {
    heard.push_back(payload);
  });
  ASSERT_TRUE(other->connect());
  ASSERT_TRUE(test_->connect());
  auto list = messages_->messagesWithChannelId("c", false);
  // Both seeded rows must be in the list before the observer is added; otherwise the page's own
  // insertions could be taken for the echo.
  ASSERT_TRUE(waitFor([&] { return list->hasLoadedFirstPage() && list->count() == 2; }));
  Deliveries deliveries;
  auto token = list->observeWithBlock(deliveries.collectionObserver());

  auto object = keep(messages_->createTextMessageWithChannelId("c", "hello"));
  ASSERT_TRUE(waitFor([&] { return deliveries.size() >= 1; }));
  ASSERT_EQ(list->count(), 3u);
  auto echo = list->objectAtIndexAs<KivMessage>(2);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->syncState(), KivSyncState::syncing);
  ASSERT_TRUE(deliveries.calls[0].change);
  EXPECT_EQ(deliveries.calls[0].change->insertions(), std::vector<size_t>{2});
  EXPECT_TRUE(deliveries.calls[0].change->deletions().empty());

  // The live object and the list are told separately, so one being up to date does not mean the
  // other is; the wait covers both.
  ASSERT_TRUE(waitFor([&] { return synced(object) && deliveries.size() >= 2; }));
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(list->count(), 3u);
  // The number of later deliveries is left open, but each must modify row 2 and nothing else. A
  // copy stored as a new row would show here as an insertion, or as a deletion with an insertion.
  for (size_t i = 1; i < deliveries.size(); ++i) {
    ASSERT_TRUE(deliveries.calls[i].change);
    EXPECT_TRUE(deliveries.calls[i].change->insertions().empty());
    EXPECT_TRUE(deliveries.calls[i].change->deletions().empty());
    EXPECT_EQ(deliveries.calls[i].change->modifications(), std::vector<size_t>{2});
  }
  auto copy = list->objectAtIndexAs<KivMessage>(2);
  EXPECT_EQ(copy->syncState(), KivSyncState::synced);
  EXPECT_EQ(*copy, *echo);

  ASSERT_TRUE(waitFor([&] { return heard.size() == 1; }));
  EXPECT_EQ(heard[0]["messages"][0]["messageId"], *echo->messageId());
  EXPECT_EQ(heard[0]["messages"][0]["channelSegment"], 3);
  EXPECT_EQ(heard[0]["users"][0]["userId"], "me");
  // The second client is declared before heard and would outlive it at the end of the scope,
  // although its handler still refers to heard. Resetting it by hand, after the token and the
  // list, ends that in time.
  token.reset();
  list.reset();
  objects_.clear();
  other.reset();
}

// Sent while offline: the echo shows at once and the message goes out once, when the
// connection comes, and not again on a later reconnection.
TEST_F(MessageCreateTest, AnOfflineSendWaitsAndGoesOutOnceOnReconnection) {
  auto object = keep(messages_->createTextMessageWithChannelId("c", "later"));
  auto echo = viewOf(object);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->syncState(), KivSyncState::syncing);
  // Gives the send its chance to go out, so that the empty record and the one queued request show
  // it is really waiting for a connection.
  ASSERT_TRUE(drainMainQueue());
  EXPECT_TRUE(received("message.create").empty());
  EXPECT_EQ(test_->coordinator().queuedRequestCount(), 1u);

  ASSERT_TRUE(test_->connect());
  ASSERT_TRUE(waitFor([&] { return synced(object); }));
  service_->post("/control/drop", {{"hard", true}});
  auto session = test_->client()->coordinator()->session();
  // The loss of the connection is awaited first. Waiting for connected alone would succeed at once
  // on the old connection, before the drop had been noticed.
  ASSERT_TRUE(waitFor([&] { return session->status() != KivConnectionStatus::connected; }));
  ASSERT_TRUE(waitFor([&] { return session->status() == KivConnectionStatus::connected; }));
  ASSERT_TRUE(drainMainQueue());
  EXPECT_EQ(received("message.create").size(), 1u);
  EXPECT_EQ(service_->get("/control/messages").size(), 1u);
}

// A create the service refuses, by socket or by upload with a status outside 2xx,
// reaches the observers as its error and leaves the echo failed in the store.
TEST_F(MessageCreateTest, ARefusedCreateMarksTheEchoFailed) {
  struct Case {
    const char* name;
    std::function<void()> refuse;
    Make make;
    // The code in the answer's body wins over the HTTP status: 400 with a body code of 40033 is
    // reported as 40033, while 500 without a body is reported as 500.
    int64_t code;
  } cases[] = {
      {"socket call answered with an error",
       [&] {
         service_->post("/control/script",
                        {{"endpoint", "message.create"}, {"mode", "error"}, {"code", 403}});
       },
       [](auto& r) { return r.createTextMessageWithChannelId("c", "hi"); }, 403},
      {"image refused with 413 and its code",
       [&] {
         service_->post("/control/upload", {{"status", 413}, {"json", {{"code", 413}}}});
       },
       [](auto& r) { return r.createImageMessageWithChannelId("c", picture(), "", false); }, 413},
      {"image refused with 500 and no body",
       [&] {
         service_->post("/control/upload", {{"status", 500}});
       },
       [](auto& r) { return r.createImageMessageWithChannelId("c", picture(), "", true); }, 500},
      {"file refused with 400 and a code of the service",
       [&] {
         service_->post("/control/upload", {{"status", 400}, {"json", {{"code", 40033}}}});
       },
       [](auto& r) {
         return r.createFileMessageWithChannelId("c", {1, 2}, "f", std::nullopt, std::nullopt,
                                                 nullptr);
       },
       40033},
      {"file to a channel the user is not in",
       [&] {
         // Nothing is scripted in this case. The service refuses by its own membership rule,
         // because "me" is not among the channel's members.
         seedChannel({{"channelId", "c"}, {"type", "standard"}, {"members", {"other"}}});
       },
       [](auto& r) {
         return r.createFileMessageWithChannelId("c", {1}, "f", std::nullopt, std::nullopt,
                                                 nullptr);
       },
       403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_TRUE(test_->connect());
    // Runs after SetUp(), since the refusal must be scripted on the service this case talks to,
    // and before the create, which would otherwise succeed.
    c.refuse();
    auto object = keep(c.make(*messages_));
    Deliveries deliveries;
    // The observer joins after the create has returned and must still be told of the refusal.
    // Other deliveries may precede the error, so the wait looks at the last one.
    auto token = object->observeWithBlock(deliveries.objectObserver());
    ASSERT_TRUE(waitFor(
        [&] { return !deliveries.calls.empty() && deliveries.calls.back().error.has_value(); }));
    EXPECT_EQ(deliveries.calls.back().error, kivErrorWithCode(c.code));
    auto view = viewOf(object);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->syncState(), KivSyncState::failed);
    // The state is read from the store as well as through the view, so a failure shown only by the
    // live object would not pass.
    ASSERT_TRUE(stored(*view->messageId()));
    EXPECT_EQ(stored(*view->messageId())->syncState(), KivSyncState::failed);
  }
}

// A file just below the limit is taken; the limit itself is refused before anything is
// made (the check reads the length only: a gigabyte is never allocated here).
TEST_F(MessageCreateTest, FilesBelowTheSizeLimitAreSentAndTheCompletionIsNotCalled) {
  int calls = 0;
  auto object = keep(messages_->createFileMessageWithChannelId(
      "c", std::vector<uint8_t>(4096, 7), "small.bin", std::nullopt, std::nullopt,
      [&](bool, const std::optional<Error>&) { ++calls; }));
  ASSERT_TRUE(object);
  ASSERT_TRUE(test_->connect());
  ASSERT_TRUE(waitFor([&] { return synced(object); }));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(service_->get("/control/uploads")[0]["files"][0]["size"], 4096);
  // The limit is exclusive: 1073741823 bytes give no error, 1073741824 bytes give the error.
  EXPECT_FALSE(KivFileMessageCreateTransaction::sizeErrorForByteCount((uint64_t{1} << 30) - 1));
  EXPECT_EQ(KivFileMessageCreateTransaction::sizeErrorForByteCount(uint64_t{1} << 30),
            (Error{"Size is exceeded", 400, {{"error", "Size is more than 1 GB"}}}));
}

// The uploaded image is the prepared one, laid on white, and the service serves it back
// to a download of the message's image.
TEST_F(MessageCreateTest, AnImageIsSentPreparedAndServedBack) {
  // The screen scale is not part of the fixture, so the old value is remembered and put back for
  // the tests that follow.
  const double scale = mainScreenScale();
  ASSERT_TRUE(setMainScreenScale(2));
  // The left half is fully transparent and the right half blue; once laid on white, the left half
  // must come back white.
  auto image = makeImage(200, 100, [](int x, int) { return x < 100 ? Rgba{0, 0, 0, 0} : kBlue; });
  ASSERT_TRUE(test_->connect());
  auto object = keep(messages_->createImageMessageWithChannelId("c", image, "sky", false));
  auto echo = viewOf(object);
  ASSERT_TRUE(echo);
  // The 200 by 100 image is enlarged to 750 by 375 with its 2:1 shape kept. Those are sizes before
  // the scale: at scale 2 the service serves 1500 by 750 pixels.
  EXPECT_EQ(
      echo->data(),
      (json{{"gps", "<null>"}, {"width", 750.0}, {"height", 375.0}, {"key", *echo->messageId()}}));
  // The scale can go back before the upload has finished, because the create call has already
  // worked out the size seen in the echo.
  setMainScreenScale(scale);
  ASSERT_TRUE(waitFor([&] { return synced(object); }));

  RequestAnswer download;
  test_->coordinator().beginRequest(
      std::make_shared<KivNetworkHTTPDownloadRequest>(
          *endpointPath({"api", "v1", "messages", *echo->messageId(), "images"},
                        {{"size", "large"}}),
          std::nullopt, KivNetworkType::http),
      recordAnswer(download));
  ASSERT_TRUE(waitFor([&] { return download.calls > 0; }));
  ASSERT_FALSE(download.error);
  ASSERT_TRUE(download.result && download.result->is_binary());
  auto served = KivImage::imageWithData(download.result->get_binary());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->pixelWidth(), 1500);
  EXPECT_EQ(served->pixelHeight(), 750);
  // The halves meet at column 750, so columns 300 and 1200 lie well inside them. JPEG is lossy,
  // hence the comparison with a tolerance.
  EXPECT_TRUE(near(pixelAt(*served, 300, 375), kWhite, 12));
  EXPECT_TRUE(near(pixelAt(*served, 1200, 375), kBlue, 24));
}

// The one message of channel "c" in the store, whatever the app kept of its send.
std::shared_ptr<KivMessageModel> onlyStoredMessage(Store& store) {
  // Null for an empty store and also for two or more messages, so a duplicated echo makes the
  // callers fail instead of reading one row of several.
  auto all = store.objects<KivMessageModel>();
  return all.count() == 1 ? all.at<KivMessageModel>(0) : nullptr;
}

using Send = std::function<void(KivMessageRepository&, KivChannelRepository&)>;

// The sends and creates of the app, each used as a one-line call whose result is let go.
struct OneLineSend {
  const char* name;
  Send send;
  bool makesMessage;  // otherwise a channel
};

// The lambdas capture nothing and receive the repositories on each call, because the list is built
// once and shared while SetUp() is run again between the cases.
const std::vector<OneLineSend>& oneLineSends() {
  static const std::vector<OneLineSend> sends = {
      {"text", [](auto& m, auto&) { (void)m.createTextMessageWithChannelId("c", "hi"); }, true},
      {"custom",
       [](auto& m, auto&) {
         (void)m.createCustomMessageWithChannelId("c", {{"k", 1}});
       },
       true},
      {"image",
       [](auto& m, auto&) {
         (void)m.createImageMessageWithChannelId("c", picture(), "cap", false);
       },
       true},
      {"file",
       [](auto& m, auto&) {
         (void)m.createFileMessageWithChannelId("c", {1, 2, 3}, "f.bin", std::nullopt, std::nullopt,
                                                nullptr);
       },
       true},
      {"channel",
       [](auto&, auto& c) {
         (void)c.createChannel(std::string("made"), KivChannelCreateType::standard, {"other"});
       },
       false},
      {"conversation",
       [](auto&, auto& c) {
         (void)c.createConversation("other", std::nullopt, json::object(), {});
       },
       false},
  };
  return sends;
}

// A send let go at once still goes out and its echo ends synced, sent while connected
// and while offline alike; a channel created and let go is stored when it is answered.
TEST_F(MessageCreateTest, ASendLetGoAtOnceStillEndsSynced) {
  for (const OneLineSend& c : oneLineSends()) {
    for (const bool online : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (online ? ", online" : ", offline"));
      SetUp();
      if (online) {
        ASSERT_TRUE(test_->connect());
      }
      c.send(*messages_, *channels_);
      // Draining before the offline cases connect lets whatever was released with the result go
      // away first, so the send has to survive without the caller.
      ASSERT_TRUE(drainMainQueue());
      if (!online) {
        ASSERT_TRUE(test_->connect());
      }
      // No live object is left to ask, so the outcome is read from the store: the echo's state for
      // a message, the arrival of a row for a channel.
      if (c.makesMessage) {
        ASSERT_TRUE(waitFor([&] {
          auto echo = onlyStoredMessage(test_->store());
          return echo && echo->syncState() == KivSyncState::synced;
        }));
        EXPECT_EQ(service_->get("/control/messages").size(), 1u);
      } else {
        ASSERT_TRUE(
            waitFor([&] { return test_->store().objects<KivChannelModel>().count() == 1; }));
      }
    }
  }
}

// A send whose acknowledgement never came (the connection went first) is looked up once
// by its id and settled by what the service holds: synced with the service's copy, or
// failed with the lost acknowledgement's error.
TEST_F(MessageCreateTest, ASendWhoseAcknowledgementIsLostIsLookedUpOnceAndSettled) {
  struct Case {
    const char* name;
    const char* mode;
    KivSyncState settled;
  } cases[] = {
      {"stored, connection lost before the acknowledgement", "lose", KivSyncState::synced},
      {"never stored, no acknowledgement", "noack", KivSyncState::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    test_->client()->coordinator()->session()->setSocketTestSettings(
        {std::chrono::milliseconds(1000), std::chrono::milliseconds(100), ""});
    ASSERT_TRUE(test_->connect());
    service_->post("/control/script", {{"endpoint", "message.create"}, {"mode", c.mode}});
    auto object = messages_->createTextMessageWithChannelId("c", "maybe");
    Deliveries deliveries;
    auto token = object->observeWithBlock(deliveries.objectObserver());
    const std::string id = *viewOf(object)->messageId();
    object.reset();  // kept until settled all the same
    // Waits for either outcome rather than the expected one, so a wrong result fails in the
    // comparison below and not as a timeout.
    ASSERT_TRUE(waitFor([&] {
      auto echo = stored(id);
      return echo && echo->syncState() != KivSyncState::syncing;
    }));
    EXPECT_EQ(stored(id)->syncState(), c.settled);
    ASSERT_TRUE(drainMainQueue());
    // The create is not sent a second time; one look-up by id settles it.
    EXPECT_EQ(received("message.create").size(), 1u);
    auto lookUps = received("message.get");
    ASSERT_EQ(lookUps.size(), 1u);
    EXPECT_EQ(lookUps[0], (json{{"messageIds", {id}}}));
    if (c.settled == KivSyncState::synced) {
      EXPECT_EQ(stored(id)->channelSegment(), 1);  // the service's copy
      EXPECT_TRUE(deliveries.calls.empty() || !deliveries.calls.back().error);
    } else {
      // The error reaches the observer although the test released the live object long before; the
      // token alone is still held.
      ASSERT_FALSE(deliveries.calls.empty());
      EXPECT_EQ(deliveries.calls.back().error, kivErrorWithCode(KivErrorCode::noAcknowledgement));
    }
    // The copy found by the look-up must land on the echo's row, not beside it.
    EXPECT_EQ(test_->store().objects<KivMessageModel>().count(), 1u);
  }
}

// An answer that is not about the echo (its message under an empty, other or no id, or
// without the message at all, which a look-up then finds missing) is unusable: the echo
// is failed, the observers get 800130, and nothing of the answer is stored.
TEST_F(MessageCreateTest, AnAnswerAboutAnotherMessageFailsTheEchoAndStoresNothing) {
  // Comes along in each answer as a witness: if any part of an unusable answer were stored, this
  // user could turn up in the store.
  const json stranger = {{"userId", "stranger"}};
  // Takes json so that the id can be text, a number or null; null leaves messageId out. Segment 9
  // would give the message away if it were written over the echo's -1.
  auto message = [](json id) {
    json m = {{"channelId", "c"},
              {"userId", "me"},
              {"type", "text"},
              {"data", {{"text", "x"}}},
              {"channelSegment", 9}};
    if (!id.is_null()) m["messageId"] = id;
    return m;
  };
  struct Case {
    const char* name;
    json data;
    // A message that is present but wrong fails the echo at once. With no message in the answer
    // the outcome is unknown, so one message.get is made first.
    size_t lookUps;
  } cases[] = {
      {"empty id", {{"messages", {message("")}}, {"users", {stranger}}}, 0},
      {"another id", {{"messages", {message("someone-else")}}, {"users", {stranger}}}, 0},
      {"no id", {{"messages", {message(nullptr)}}, {"users", {stranger}}}, 0},
      {"a number for the id", {{"messages", {message(7)}}, {"users", {stranger}}}, 0},
      {"not a message", {{"messages", {"m"}}, {"users", {stranger}}}, 0},
      {"no message", {{"users", {stranger}}}, 1},
      {"an empty list", {{"messages", json::array()}, {"users", {stranger}}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_TRUE(test_->connect());
    service_->post("/control/script",
                   {{"endpoint", "message.create"}, {"mode", "success"}, {"data", c.data}});
    auto object = keep(messages_->createTextMessageWithChannelId("c", "hi"));
    Deliveries deliveries;
    auto token = object->observeWithBlock(deliveries.objectObserver());
    ASSERT_TRUE(waitFor(
        [&] { return !deliveries.calls.empty() && deliveries.calls.back().error.has_value(); }));
    EXPECT_EQ(deliveries.calls.back().error, kivErrorWithCode(KivErrorCode::invalidResponse));
    auto echo = onlyStoredMessage(test_->store());
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->messageId(), *viewOf(object)->messageId());
    EXPECT_EQ(echo->syncState(), KivSyncState::failed);
    EXPECT_EQ(echo->channelSegment(), -1);
    EXPECT_FALSE(test_->store().objectForPrimaryKey<KivUserModel>(StoreValue("stranger")));
    EXPECT_EQ(received("message.get").size(), c.lookUps);
  }
}

// Without a registered user every send and create refuses at once with 800110, writes
// no echo and queues nothing; and nothing made before the logout goes out as the next
// user.
TEST_F(MessageCreateTest, WithoutAUserNothingIsMadeAndNothingGoesOutAsTheNextUser) {
  // These sends are left waiting as "me", so the logout has both unsent requests and stored echoes
  // to get rid of.
  for (const OneLineSend& c : oneLineSends()) c.send(*messages_, *channels_);  // as "me", offline
  ASSERT_TRUE(drainMainQueue());
  test_->client()->unregisterDevice();
  ASSERT_TRUE(drainMainQueue());

  // A refused create still returns a live object, but one with nothing in it; the refusal comes to
  // its observers as an error.
  std::vector<std::shared_ptr<KivObject>> made = {
      keep(messages_->createTextMessageWithChannelId("c", "hi")),
      keep(messages_->createCustomMessageWithChannelId("c", {{"k", 1}}, std::string("p"))),
      keep(messages_->createImageMessageWithChannelId("c", picture(), "cap", true)),
      keep(messages_->createFileMessageWithChannelId("c", {1}, "f", std::nullopt, std::nullopt,
                                                     nullptr)),
      keep(channels_->createChannel(std::string("made"), KivChannelCreateType::standard, {})),
      keep(channels_->createConversation("other", std::nullopt, json::object(), {})),
  };
  // Sized in full before the observers are made, since they write to its elements and those would
  // move if the vector grew.
  std::vector<Deliveries> deliveries(made.size());
  std::vector<std::shared_ptr<KivNotificationToken>> tokens;
  for (size_t i = 0; i < made.size(); ++i) {
    ASSERT_TRUE(made[i]);
    tokens.push_back(made[i]->observeWithBlock(deliveries[i].objectObserver()));
  }
  std::optional<Error> postError;
  KivPostCreationBuilder post;
  post.setText("hello");
  // A post reports through its completion instead of a live object, so its error is collected
  // separately and awaited together with the six deliveries.
  KivPostCreator::initWithClient(test_->client())
      ->createPostWithBuilder(post, [&](bool, const std::optional<Error>& e) { postError = e; });
  ASSERT_TRUE(waitFor([&] {
    return postError && std::all_of(deliveries.begin(), deliveries.end(),
                                    [](const Deliveries& d) { return d.size() == 1; });
  }));
  EXPECT_EQ(postError, kivErrorWithCode(KivErrorCode::invalidInput));
  for (size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(deliveries[i].calls[0].error, kivErrorWithCode(KivErrorCode::invalidInput));
    EXPECT_FALSE(made[i]->object());
  }
  // Covers the echoes written before the logout as well as the refused creates; the queue check
  // below does the same for their requests.
  EXPECT_EQ(test_->store().objects<KivMessageModel>().count(), 0u);
  EXPECT_EQ(test_->coordinator().queuedRequestCount(), 0u);

  // The next user signs in on the same client, so a request left over from "me" would go out with
  // this connection.
  storeSignedInUser(*test_->client()->coordinator()->session(), *service_, "next");
  ASSERT_TRUE(test_->connect());
  ASSERT_TRUE(drainMainQueue());
  for (const char* endpoint :
       {"message.create", "channel.create", "channel.createConversation", "post.create"}) {
    EXPECT_TRUE(received(endpoint).empty()) << endpoint;
  }
  // Images and files do not appear among the socket endpoints above, so their absence is checked
  // here.
  EXPECT_TRUE(service_->get("/control/uploads").empty());
}

}  // namespace
}  // namespace kiv::testing
