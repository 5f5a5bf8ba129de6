// The kivchat demo: two users, alice and bob, chat on the local development service.
//
// Each step says what it does and how it ended; the lines in between are what the
// library told the app (connection status changes, live objects and lists changing,
// errors). Everything the users do goes through the library's public API (kiv/kiv.h);
// the demo's only other traffic goes to the service's control port, which it asks to
// stop and start again to show the clients reconnecting, and which it asks what the
// service holds. Every wait has a time-out; a step that does not end as expected prints
// a FAILED line and the demo exits non-zero at the end.
// Run it with `make demo`.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kiv/kiv.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using nlohmann::json;

// Set during static initialisation, before main runs, so the time stamps count from about process
// start. The steady clock does not jump when the system time is changed, so the stamps cannot run
// backwards.
const Clock::time_point kStart = Clock::now();
// Raised only by failed() and read by main once runDemo has returned; a value other than 0 becomes
// exit code 1. It is a plain int without a lock, so failed() has to be called from one thread.
int failures = 0;

// ---- The narrative -------------------------------------------------------------

void line(const std::string& text) {
  const double seconds = std::chrono::duration<double>(Clock::now() - kStart).count();
  // The width of 5 keeps the texts aligned: 3.27 seconds prints as "[  3.3s]".
  std::printf("[%5.1fs] %s\n", seconds, text.c_str());
  // Flushed line by line, because stdout is usually block-buffered when it goes to a pipe or a
  // file, and the lines would otherwise show up late.
  std::fflush(stdout);
}

void step(const std::string& title) {
  std::printf("\n");
  line("== " + title);
}

void ok(const std::string& text) { line("   ok: " + text); }

void failed(const std::string& text) {
  // Counting does not stop the demo: failed() returns, and the caller decides whether the later
  // steps still make sense without this one.
  ++failures;
  line("   FAILED: " + text);
}

// An outcome that needs no waiting.
void check(bool held, const std::string& text) {
  if (held) {
    ok(text);
  } else {
    failed(text);
  }
}

// Runs the main queue until `condition` holds; a time-out is a failed step. What the
// library has posted by then still runs, so its reports come before the step's outcome.
bool waitFor(const std::string& what, const std::function<bool()>& condition,
             Clock::duration timeout = 5s) {
  auto& queue = kiv::MainQueue::shared();
  // The observers and completions this demo registers set the state that the conditions read, so a
  // condition can only come true while the queue is being run. A plain sleep in place of this call
  // would wait in vain.
  const bool held = queue.runUntil(condition, timeout);
  // Stops as soon as runPending reports that nothing ran; the cap of 100 rounds keeps work that
  // keeps posting more work from holding the demo here. The verdict was fixed before this loop, so
  // a condition that comes true during the draining still counts as timed out.
  for (int round = 0; round < 100 && queue.runPending() > 0; ++round) {
  }
  if (!held) {
    failed(what + " (timed out after " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
           " s)");
  }
  return held;
}

// waitFor, with the line to print once the condition holds.
void expect(const std::string& what, const std::function<bool()>& condition,
            const std::string& outcome, Clock::duration timeout = 5s) {
  // A time-out has already been counted and printed by waitFor, so there is no else branch. The
  // outcome is a finished string built by the caller before the wait, so it cannot report values
  // that arrive during it.
  if (waitFor(what, condition, timeout)) ok(outcome);
}

std::string errorText(const kiv::Error& error) {
  return error.domain + " " + std::to_string(error.code);
}

// The names of the connection statuses and sync states, by their numbers.
const char* statusName(kiv::KivConnectionStatus status) {
  // The position in the table is the enum's number, so the two orders must stay in step: a value
  // inserted in the middle of the enum would shift every later name. A number past the end gives
  // "?" instead of reading outside the array.
  static const char* const names[] = {"not connected", "disconnected", "connecting", "connected"};
  const auto index = static_cast<size_t>(status);
  return index < std::size(names) ? names[index] : "?";
}

const char* syncName(kiv::KivSyncState state) {
  // Indexed by the enum's number like the table in statusName. These words also end up in the rows
  // of the chat lists, where messageRow appends them to messages that are not synced.
  static const char* const names[] = {"local", "synced", "syncing", "failed"};
  const auto index = static_cast<size_t>(state);
  return index < std::size(names) ? names[index] : "?";
}

// Gives for example "Bob" in quotes followed by (flag count 0). A missing name prints as empty
// quotes. watchUser compares these strings to decide whether to print, so a change to a property
// left out here goes unnoticed in the output.
std::string describe(const std::shared_ptr<kiv::KivUser>& user) {
  if (!user) return "(no user)";
  std::string text = "\"";
  text += user->displayName().value_or("");
  text += "\" (flag count " + std::to_string(user->flagCount()) + ")";
  return text;
}

// Folds several cases into an empty string: no data, data that is not an object, a missing key,
// and a value that is not a string. A caller therefore cannot tell a missing text from one that is
// really empty.
std::string stringIn(const std::optional<json>& data, const char* key) {
  if (!data || !data->is_object()) return "";
  auto found = data->find(key);
  return found != data->end() && found->is_string() ? found->get<std::string>() : "";
}

// ---- The development service's control port (the demo's test equipment) --------

size_t collect(char* data, size_t size, size_t count, void* body) {
  // libcurl may deliver one answer in several pieces, hence the append. The piece is not
  // null-terminated, so its length has to be passed along.
  static_cast<std::string*>(body)->append(data, size * count);
  // libcurl takes a return value other than the number of bytes it offered as an error and aborts
  // the transfer.
  return size * count;
}

// A POST of "{}" when `post`, else a GET; the answer's body when it was a 200.
std::optional<std::string> controlService(const std::string& controlURL, const std::string& path,
                                          bool post = true) {
  // The transfer below blocks this thread, and the main queue does not run meanwhile: status
  // changes caused by a stop or start are seen only in the next wait.
  CURL* curl = curl_easy_init();
  if (!curl) return std::nullopt;
  const std::string url = controlURL + path;
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Setting the fields is what turns the request into a POST; without them libcurl sends a GET.
  // libcurl keeps the pointer and does not copy the text, which is fine for a literal but would
  // not be for a temporary string.
  if (post) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
  // The option is read as a long from a variadic call, hence the L suffix. It limits the whole
  // transfer to 5 seconds, so a service that hangs cannot hang the demo.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
  // The star turns proxies off for every host. Without it a proxy set in the environment could
  // receive requests that are meant for this machine.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  // Hands collect the address of the local string, which therefore has to stay alive until
  // curl_easy_perform has returned.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  long status = 0;
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The status was read just before, because the handle and its information are gone after this.
  // Cleaning up ahead of the checks lets every later return leave without leaking the handle.
  curl_easy_cleanup(curl);
  if (code != CURLE_OK || status != 200) return std::nullopt;
  return body;
}

// How many of the messages the service holds carry `text`; none when it cannot say.
std::optional<size_t> serviceCountOfText(const std::string& controlURL, const std::string& text) {
  auto body = controlService(controlURL, "/control/messages", false);
  if (!body) return std::nullopt;
  // The false turns exceptions off: text that does not parse gives a discarded value, which is not
  // an array and so ends as "cannot say" on the next line.
  const json messages = json::parse(*body, nullptr, false);
  if (!messages.is_array()) return std::nullopt;
  return std::count_if(messages.begin(), messages.end(), [&](const json& message) {
    // The is_object test has to come first, because value() throws on anything but an object. A
    // message without "data" yields a JSON null, which stringIn turns into an empty string.
    return message.is_object() && stringIn(message.value("data", json()), "text") == text;
  });
}

// Only the development service on this machine: the demo never reaches further.
bool isLoopback(const char* url) {
  // An environment variable that is not set arrives here as a null pointer and counts as not
  // local.
  if (!url) return false;
  const std::string text = url;
  for (const char* prefix : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
    if (text.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// ---- What the app watches ---------------------------------------------------------

class ErrorPrinter : public kiv::KivClientErrorDelegate {
 public:
  explicit ErrorPrinter(std::string who) : who_(std::move(who)) {}
  // Prints without counting a failure. The demo takes the service down and sends from a banned
  // user on purpose, so an error here need not mean that a step went wrong; the waits and checks
  // decide that.
  void didReceiveAsyncError(const kiv::Error& error) override {
    line("   [" + who_ + "] error reported to the app: " + errorText(error));
  }

 private:
  std::string who_;
};

// A live user object and what its observer was last told.
struct UserWatch {
  std::shared_ptr<kiv::KivObject> object;
  std::shared_ptr<kiv::KivNotificationToken> token;
  // This and the flag count are what the waits read. They are copied when the observer runs, so
  // they change only while the main queue does its work.
  std::optional<std::string> name;
  uint64_t flagCount = 0;
  std::string shown;
};

std::shared_ptr<UserWatch> watchUser(const std::string& who, std::shared_ptr<kiv::KivObject> user) {
  auto watch = std::make_shared<UserWatch>();
  watch->object = std::move(user);
  // The watch owns the token of the observation. A strong pointer inside the observer could make
  // the watch keep itself alive, and resetting it in logOut would then free nothing.
  std::weak_ptr<UserWatch> weak = watch;
  watch->token =
      watch->object->observeWithBlock([who, weak](const std::shared_ptr<kiv::KivObject>& object,
                                                  const std::optional<kiv::Error>& error) {
        auto watch = weak.lock();
        // The watch may be gone by the time a notification is delivered; there is then nobody left
        // to tell.
        if (!watch) return;
        if (error) {
          line("   [" + who + "] live user object: error " + errorText(*error));
          return;
        }
        auto view = object->objectAs<kiv::KivUser>();
        // Stored before the test for a visible change, so the waits see the latest values even
        // when no line is printed.
        watch->name = view ? view->displayName() : std::nullopt;
        watch->flagCount = view ? view->flagCount() : 0;
        const std::string now = describe(view);
        // A notification can come without a difference in name or flag count. Comparing with the
        // text last printed keeps such repeats out of the narrative.
        if (now == watch->shown) return;
        watch->shown = now;
        line("   [" + who + "] live user object now shows " + now);
      });
  return watch;
}

// How a list shows one of its rows.
using RowText = std::function<std::string(const std::shared_ptr<kiv::KivModelProtocol>&)>;

// A live list and the rows its observer was last shown; each change is printed with
// the list's length and its first (or, for a chat, its last) rows.
struct ListWatch {
  std::shared_ptr<kiv::KivCollection> list;
  std::shared_ptr<kiv::KivNotificationToken> token;
  // Replaced as a whole at each notification without an error. Steps compare it with the exact
  // rows they expect, so the wording of the row functions is part of those comparisons.
  std::vector<std::string> rows;
  std::string shown;

  template <class View>
  std::shared_ptr<View> find(const std::function<bool(const View&)>& matches) const {
    // Walks the live list itself and not the stored rows, since the tests need properties that the
    // row texts leave out. The first match wins, and an entry that is not a View is skipped.
    for (size_t i = 0; i < list->count(); ++i) {
      auto view = list->objectAtIndexAs<View>(i);
      if (view && matches(*view)) return view;
    }
    return nullptr;
  }
  template <class View>
  size_t countOf(const std::function<bool(const View&)>& matches) const {
    // Unlike find this goes through all entries, which is how the chat steps notice a message that
    // is listed twice.
    size_t count = 0;
    for (size_t i = 0; i < list->count(); ++i) {
      auto view = list->objectAtIndexAs<View>(i);
      if (view && matches(*view)) ++count;
    }
    return count;
  }
};

std::string summary(const std::vector<std::string>& rows, const std::string& noun, bool last) {
  constexpr size_t kShown = 3;
  std::string out;
  // With last set and 5 rows, from is 5 - 3 = 2 and rows 2, 3 and 4 are shown after "..., ". The
  // size test matters because the sizes are unsigned: 2 - 3 would wrap round to a huge number.
  const size_t from = last && rows.size() > kShown ? rows.size() - kShown : 0;
  if (from > 0) out += "..., ";
  for (size_t i = from; i < rows.size() && i < from + kShown; ++i) {
    out += (i > from ? ", " : "") + rows[i];
  }
  // With 22 users the text becomes "22 user(s) [Alice, Bob, Guest 01, ...]"; with 3 rows or fewer
  // everything is shown and no dots appear on either side.
  if (!last && rows.size() > kShown) out += ", ...";
  return std::to_string(rows.size()) + " " + noun + " [" + out + "]";
}

std::shared_ptr<ListWatch> watchList(const std::string& who,
                                     std::shared_ptr<kiv::KivCollection> list,
                                     const std::string& noun, RowText rowText, bool last = false) {
  auto watch = std::make_shared<ListWatch>();
  watch->list = std::move(list);
  // Weak for the same reason as in watchUser: the watch holds the token, and the observer must not
  // hold the watch in return.
  std::weak_ptr<ListWatch> weak = watch;
  watch->token = watch->list->observeWithBlock(
      [who, weak, noun, rowText = std::move(rowText), last](
          const std::shared_ptr<kiv::KivCollection>& collection,
          const std::optional<kiv::KivCollectionChange>&, const std::optional<kiv::Error>& error) {
        auto watch = weak.lock();
        if (!watch) return;
        // An error leaves the rows as they were last shown, so a wait on them goes on with the old
        // contents until a good notification or the time-out.
        if (error) {
          line("   [" + who + "]: error " + errorText(*error));
          return;
        }
        // The change description is ignored and the rows are built anew from the collection. That
        // costs more per notification but cannot drift away from the list, and the lists here are
        // short.
        watch->rows.clear();
        for (size_t i = 0; i < collection->count(); ++i) {
          watch->rows.push_back(rowText(collection->objectAtIndex(i)));
        }
        // The paging note belongs to the compared text, so a line is printed when the last page is
        // reached even if the visible rows and the count stay the same.
        const std::string now =
            summary(watch->rows, noun, last) + (collection->hasNext() ? ", more to page" : "");
        if (now == watch->shown) return;
        watch->shown = now;
        line("   [" + who + "] now lists " + now);
      });
  return watch;
}

std::string userRow(const std::shared_ptr<kiv::KivModelProtocol>& row) {
  // The list hands out its rows through their common base. The cast gives null for a null row as
  // well as for one of another type, and both print as "(none)".
  auto user = std::dynamic_pointer_cast<kiv::KivUser>(row);
  return user ? user->displayName().value_or("(no name)") : "(none)";
}

std::string channelRow(const std::shared_ptr<kiv::KivModelProtocol>& row) {
  auto channel = std::dynamic_pointer_cast<kiv::KivChannel>(row);
  if (!channel) return "(none)";
  std::string text = "\"";
  text += channel->displayName().value_or("");
  text += "\" (" + std::to_string(channel->memberCount()) + " members, ";
  text += std::to_string(channel->unreadCount()) + " unread)";
  return text;
}

std::string messageText(const kiv::KivMessage& message) { return stringIn(message.data(), "text"); }

std::string messageRow(const std::shared_ptr<kiv::KivModelProtocol>& row) {
  auto message = std::dynamic_pointer_cast<kiv::KivMessage>(row);
  if (!message) return "(none)";
  // Builds a row such as alice: "Hi Bob!" [syncing], which loses the bracket once the message is
  // synced and gains (1 reaction(s)) after a like. Each of these changes alters the text and so
  // prints a new line for the list.
  std::string text = message->userId().value_or("?") + ": ";
  // Tested before the type, so a deleted message shows no text, caption or file name even if its
  // data still holds one.
  if (message->isDeleted()) {
    text += "(deleted)";
  } else {
    // There is no default case: a type besides these four would leave just the author and the
    // colon, followed by the marks below.
    switch (message->messageType()) {
      case kiv::KivMessageType::text:
        text += "\"" + messageText(*message) + "\"";
        break;
      case kiv::KivMessageType::image:
        text += "image \"" + stringIn(message->data(), "caption") + "\"";
        break;
      case kiv::KivMessageType::file:
        text += "file";
        if (auto name = stringIn(message->data(), "filename"); !name.empty()) text += " " + name;
        break;
      case kiv::KivMessageType::custom:
        text += "custom";
        break;
    }
  }
  if (message->isEdited() && !message->isDeleted()) text += " (edited)";
  if (message->reactionsCount() > 0) {
    text += " (" + std::to_string(message->reactionsCount()) + " reaction(s))";
  }
  // Synced is the normal end state and gets no mark; the other states are named so that an echo
  // still waiting, or one that was refused, stands out.
  if (message->syncState() != kiv::KivSyncState::synced) {
    text += std::string(" [") + syncName(message->syncState()) + "]";
  }
  return text;
}

std::string memberRow(const std::shared_ptr<kiv::KivModelProtocol>& row) {
  auto member = std::dynamic_pointer_cast<kiv::KivChannelMembership>(row);
  return member ? member->userId().value_or("?") : "(none)";
}

std::string postRow(const std::shared_ptr<kiv::KivModelProtocol>& row) {
  auto post = std::dynamic_pointer_cast<kiv::KivPost>(row);
  // postToFeed compares a row with exactly this form, author, colon and quoted text, so a change
  // here has to be made there too.
  return post ? post->postedUserId().value_or("?") + ": \"" + stringIn(post->data(), "text") + "\""
              : "(none)";
}

// One user of the demo: a client for its API key, its error delegate, its connection
// status as last announced, and its repositories.
struct Party {
  Party(std::string id, std::string name) : userId(std::move(id)), displayName(std::move(name)) {}

  std::string userId;
  std::string displayName;
  std::shared_ptr<kiv::KivClient> client;
  std::shared_ptr<ErrorPrinter> errors;
  // Keeps the status callback registered. That callback writes to the fields of this very object,
  // so a Party has to stay where it is, neither moved nor copied from, until the observation is
  // released.
  kiv::ObservationToken statusObservation;
  // Set by the callback alone, so it can lag behind what the client itself answers. Waiting on
  // this copy proves that the change was announced to the app as well.
  kiv::KivConnectionStatus status = kiv::KivConnectionStatus::notConnected;
  std::shared_ptr<kiv::KivUserRepository> users;
  std::shared_ptr<kiv::KivChannelRepository> channels;
  std::shared_ptr<kiv::KivMessageRepository> messages;
  std::shared_ptr<kiv::KivMediaRepository> media;
  std::shared_ptr<kiv::KivFeedRepository> feed;

  bool connected() const { return status == kiv::KivConnectionStatus::connected; }
};

bool makeParty(Party& party, const std::string& apiKey) {
  party.client = kiv::KivClient::clientWithApiKey(apiKey);
  if (!party.client) {
    // Nothing but the client has been assigned at this point and the repositories are still null,
    // so the caller must not go on with this party.
    failed("no client for key " + apiKey + " (its store did not open)");
    return false;
  }
  party.errors = std::make_shared<ErrorPrinter>(party.userId);
  party.client->setClientErrorDelegate(party.errors);
  // The client holds the observer registered on it; a strong pointer in there could keep the
  // client alive through its own observer.
  std::weak_ptr<kiv::KivClient> weak = party.client;
  party.statusObservation = party.client->observe("connectionStatus", [weak, &party] {
    if (auto client = weak.lock()) {
      party.status = client->connectionStatus();
      line("   [" + party.userId + "] connection status: " + statusName(party.status));
    }
  });
  party.users = kiv::KivUserRepository::initWithClient(party.client);
  party.channels = kiv::KivChannelRepository::initWithClient(party.client);
  party.messages = kiv::KivMessageRepository::initWithClient(party.client);
  party.media = kiv::KivMediaRepository::initWithClient(party.client);
  party.feed = kiv::KivFeedRepository::initWithClient(party.client);
  ok("client for API key \"" + apiKey + "\" made; status " +
     statusName(party.client->connectionStatus()));
  return true;
}

// The outcome of a call with a (success, error) completion, once it has come.
using Outcome = std::shared_ptr<std::optional<bool>>;
using Completion = std::function<void(bool, const std::optional<kiv::Error>&)>;

Completion completionInto(const Outcome& outcome, const std::string& what) {
  // Captures the shared outcome by value, so an answer that comes after the waiting step has given
  // up still writes to valid memory. The outcome has three states: empty means no answer yet, true
  // accepted, false refused.
  return [outcome, what](bool success, const std::optional<kiv::Error>& error) {
    *outcome = success;
    if (error) line("   " + what + " answered " + errorText(*error));
  };
}

bool finish(const std::string& what, const Outcome& outcome, Clock::duration timeout = 5s) {
  // A time-out is counted inside waitFor and a refusal two lines further down, so a call that goes
  // wrong adds one failure, and callers need not count it again.
  if (!waitFor(
          what, [&] { return outcome->has_value(); }, timeout))
    return false;
  if (!**outcome) failed(what + " was refused");
  // The first star follows the shared pointer and the second reads the optional, which is only
  // allowed because the wait above made sure that an answer is there.
  return **outcome;
}

// Makes a call that takes a completion and waits for its answer.
bool call(const std::string& what, const std::function<void(Completion)>& start) {
  auto outcome = std::make_shared<std::optional<bool>>();
  // The completion may run during this call or later from the queue. Both work, because the
  // outcome exists beforehand and finish looks at it before giving up.
  start(completionInto(outcome, what));
  return finish(what, outcome);
}

// ---- Both register; the user directory ---------------------------------------------

struct Directory {
  std::shared_ptr<UserWatch> bobSeen;    // alice's live object of bob
  std::shared_ptr<UserWatch> aliceSeen;  // bob's live object of alice
  std::shared_ptr<ListWatch> everyone;   // alice's list of all users
  std::shared_ptr<ListWatch> search;     // bob's search for "ali"
  std::shared_ptr<ListWatch> bobby;      // alice's search for "BOBBY"
};

bool registerBoth(Party& alice, Party& bob) {
  step("Two clients, one per API key");
  // The || stops at the first client that cannot be made, and makeParty has reported it by then.
  if (!makeParty(alice, "demo-alice") || !makeParty(bob, "demo-bob")) return false;

  step("alice and bob register their devices and connect");
  // Both registrations are started before the wait, so they run side by side and share its 10
  // seconds.
  alice.client->registerDeviceWithUserId(alice.userId, alice.displayName);
  bob.client->registerDeviceWithUserId(bob.userId, bob.displayName);
  if (!waitFor(
          "both clients connected", [&] { return alice.connected() && bob.connected(); }, 10s)) {
    return false;
  }
  ok("both connected; the current user ids are \"" +
     alice.client->currentUserId().value_or("(none)") + "\" and \"" +
     bob.client->currentUserId().value_or("(none)") + "\"");
  if (auto me = alice.client->currentUser()) {
    expect(
        "alice's own user from the service",
        [&] { return me->dataStatus() == kiv::KivDataStatus::fresh; },
        "alice's currentUser() shows " + describe(me->objectAs<kiv::KivUser>()));
  } else {
    failed("alice has no current user after registering");
  }
  return true;
}

// Starts the call without waiting. rename waits for the answer straight away, while
// restartWhileSending starts it offline and collects the answer after the reconnect.
Outcome startRename(Party& party, const std::string& name) {
  auto outcome = std::make_shared<std::optional<bool>>();
  party.client->setDisplayName(name, completionInto(outcome, "setDisplayName"));
  return outcome;
}

void rename(Party& party, const std::string& name) {
  if (finish(party.userId + " renaming to \"" + name + "\"", startRename(party, name))) {
    ok(party.userId + " is now called \"" + name + "\" on the service");
  }
}

// Registers `count` more users, each with a client of its own, and logs them out again
// on this device: they stay on the service, in everybody's user lists.
void registerGuests(int count) {
  auto errors = std::make_shared<ErrorPrinter>("guests");
  std::vector<std::shared_ptr<kiv::KivClient>> guests;
  for (int i = 1; i <= count; ++i) {
    char number[16];
    // Two digits keep the order by name equal to the order by number: 2 gives "02", which sorts
    // before "10". The buffer of 16 has room for any 32-bit int.
    std::snprintf(number, sizeof number, "%02d", i);
    auto guest = kiv::KivClient::clientWithApiKey(std::string("demo-guest-") + number);
    // A guest without a client is left out without a failure here, but the later expectation of 22
    // users in alice's list would then time out.
    if (!guest) continue;
    guest->setClientErrorDelegate(errors);
    guest->registerDeviceWithUserId(std::string("guest") + number, std::string("Guest ") + number);
    guests.push_back(guest);
  }
  expect(
      "the guests registered",
      [&] {
        // Asks the clients directly, since guests have no status observer. For an empty vector
        // all_of is true, so the wait would end at once.
        return std::all_of(guests.begin(), guests.end(), [](const auto& guest) {
          return guest->connectionStatus() == kiv::KivConnectionStatus::connected;
        });
      },
      std::to_string(guests.size()) + " guests registered (\"Guest 01\" to \"Guest " +
          std::to_string(count) + "\")",
      10s);
  // Comes after the wait, because logging out a guest that is still connecting could leave it
  // unregistered, and the paging steps count on all 20.
  for (const auto& guest : guests) guest->unregisterDevice();
}

bool startsWith(const std::vector<std::string>& rows, const std::vector<std::string>& first) {
  // The size test comes first and keeps equal from reading past the end of a shorter list. Rows
  // Alice, Bobby, Guest 01 start with Alice, Bobby; a list holding just Alice does not.
  return rows.size() >= first.size() && std::equal(first.begin(), first.end(), rows.begin());
}

// The service pushes no profile changes: a list's first page, asked for again, brings
// the renamed user's record, and every live view of that record follows it.
void refreshAndExpect(ListWatch& list, const UserWatch& user,
                      const std::vector<std::string>& firstRows, const std::string& name,
                      const std::string& outcome) {
  // Resetting also takes a list that had paged further back to its first page, so the comparison
  // covers only its leading rows. The condition needs both observers to have run, the list's and
  // the live object's.
  list.list->resetPage();
  expect(
      "the list and the live user object showing \"" + name + "\"",
      [&] { return startsWith(list.rows, firstRows) && user.name == name; }, outcome);
}

// Asks whether alice has flagged the user and checks the answer.
void checkIsFlagByMe(kiv::KivUserFlagger& flagger, bool expected) {
  std::optional<bool> answer;
  flagger.isFlagByMeWithCompletion([&answer](bool flagged) { answer = flagged; });
  // Without an answer there is nothing to compare, and the time-out has already been counted.
  if (!waitFor("the answer to isFlagByMe", [&] { return answer.has_value(); })) return;
  check(*answer == expected, std::string("isFlagByMe answers ") + (*answer ? "yes" : "no"));
}

void flagAndUnflag(Party& alice, UserWatch& bobSeen) {
  step("alice flags bob, asks, and unflags him (KivUserFlagger)");
  auto flagger =
      kiv::KivUserFlagger::initWithClient(alice.client, bobSeen.object->objectAs<kiv::KivUser>());
  // Establishes the starting point: without it a flag left over from earlier would make the later
  // "yes" prove nothing.
  checkIsFlagByMe(*flagger, false);
  using FlagCall = void (kiv::KivUserFlagger::*)(kiv::KivUserFlagger::Completion);
  struct Turn {
    FlagCall flagCall;
    const char* what;
    const char* done;
    uint64_t count;
  };
  // The member pointers let one loop body serve both directions. The first turn expects a count of
  // 1 and then "yes", the second a count of 0 and then "no".
  for (const Turn& turn :
       {Turn{&kiv::KivUserFlagger::flagWithCompletion, "flag bob", "flagged", 1},
        Turn{&kiv::KivUserFlagger::unflagWithCompletion, "unflag bob", "unflagged", 0}}) {
    const uint64_t count = turn.count;
    if (call(turn.what, [&](Completion done) { ((*flagger).*turn.flagCall)(std::move(done)); })) {
      expect(
          "flag count " + std::to_string(count) + " in alice's live object of bob",
          [&] { return bobSeen.flagCount == count; },
          std::string("bob ") + turn.done + "; alice's live object of bob shows flag count " +
              std::to_string(count));
    }
    // Asked even when the call was refused, since the answer then still shows what the service
    // believes.
    checkIsFlagByMe(*flagger, count == 1);
  }
}

Directory userDirectory(Party& alice, Party& bob) {
  Directory d;
  step("Each looks the other up as a live user object (userForId)");
  // Both watches are set up before the wait, so the two lookups are under way together. The names
  // expected below are those given at registration.
  d.bobSeen = watchUser("alice, user bob", alice.users->userForId("bob"));
  d.aliceSeen = watchUser("bob, user alice", bob.users->userForId("alice"));
  expect(
      "both live user objects filled by the service",
      [&] { return d.bobSeen->name == "Bob" && d.aliceSeen->name == "Alice"; },
      "alice sees \"Bob\", bob sees \"Alice\"");

  step("User lists: alice lists all users by name, bob searches for \"ali\"");
  d.everyone = watchList("alice, all users",
                         alice.users->getAllUsersSortedBy(kiv::KivUserSortType::displayName),
                         "user(s)", userRow);
  d.search = watchList("bob, search \"ali\"",
                       bob.users->searchUser("ali", kiv::KivUserSortType::displayName), "user(s)",
                       userRow);
  expect(
      "the first pages of both lists",
      [&] {
        // An exact comparison, so the demo needs a service that holds no other users when it
        // starts.
        return d.everyone->rows == std::vector<std::string>{"Alice", "Bob"} &&
               d.search->rows == std::vector<std::string>{"Alice"};
      },
      "alice's list shows Alice and Bob, bob's search finds Alice");

  step("Twenty more users join; alice's list pages through them");
  registerGuests(20);
  // The list was loaded before the guests joined, and asking for its first page again brings them
  // in. There are now 2 + 20 = 22 users, so a page of 20 leaves 2 for the next one.
  d.everyone->list->resetPage();
  expect(
      "alice's first page of 20 with more to come",
      [&] { return d.everyone->rows.size() == 20 && d.everyone->list->hasNext(); },
      "the first page holds 20 users, and the list has a next page");
  // The next page is added to the rows already there, which is why 22 rows are expected and not 2.
  // This must follow the wait for hasNext(), as only then is there a page to ask for.
  d.everyone->list->nextPage();
  expect(
      "alice's second page",
      [&] { return d.everyone->rows.size() == 22 && !d.everyone->list->hasNext(); },
      "after nextPage() the list holds all 22 users, with no further page");

  step("bob changes his display name to \"Bobby\"; alice refreshes her list");
  rename(bob, "Bobby");
  refreshAndExpect(*d.everyone, *d.bobSeen, {"Alice", "Bobby"}, "Bobby",
                   "alice's list and her live object of bob both show \"Bobby\"");

  step("alice changes her display name to \"Alicia\"; bob searches again");
  rename(alice, "Alicia");
  // The search text stays "ali": it matches "Alicia" as it did "Alice", so the same live search
  // can be used again.
  refreshAndExpect(*d.search, *d.aliceSeen, {"Alicia"}, "Alicia",
                   "bob's search for \"ali\" and his live object of alice both show \"Alicia\"");
  d.bobby = watchList("alice, search \"BOBBY\"",
                      alice.users->searchUser("BOBBY", kiv::KivUserSortType::lastCreated),
                      "user(s)", userRow);
  expect(
      "alice's search for \"BOBBY\"",
      [&] { return d.bobby->rows == std::vector<std::string>{"Bobby"}; },
      "alice's search for \"BOBBY\" (any case) finds Bobby");

  flagAndUnflag(alice, *d.bobSeen);
  return d;
}

// ---- The chat ----------------------------------------------------------------------

// The channel and what each side watches of it.
struct Chat {
  std::string channelId;
  std::shared_ptr<kiv::KivObject> created;  // alice's live object of the new channel
  std::shared_ptr<ListWatch> aliceChannels;
  std::shared_ptr<ListWatch> bobChannels;
  std::shared_ptr<ListWatch> aliceMessages;
  std::shared_ptr<ListWatch> bobMessages;

  ListWatch& messagesOf(const Party& party) const {
    // Any party whose id is not "alice" gets bob's list. Both pointers are dereferenced unchecked,
    // so this may be used only after openChannel has succeeded.
    return party.userId == "alice" ? *aliceMessages : *bobMessages;
  }
};

using MessageTest = std::function<bool(const kiv::KivMessage&)>;

MessageTest withId(const std::string& messageId) {
  // Holds its own copy of the id, so the test may outlive the caller's string. A message that has
  // no id does not match.
  return [messageId](const kiv::KivMessage& m) { return m.messageId() == messageId; };
}

std::shared_ptr<kiv::KivChannel> channelIn(const ListWatch& list, const std::string& channelId) {
  return list.find<kiv::KivChannel>(
      [&](const kiv::KivChannel& channel) { return channel.channelId() == channelId; });
}

int64_t unreadIn(const ListWatch& list, const std::string& channelId) {
  auto channel = channelIn(list, channelId);
  // -1 stands for a channel missing from the list. It keeps a wait for 0 unread from succeeding
  // just because the channel has not shown up yet.
  return channel ? channel->unreadCount() : -1;
}

bool openChannel(Party& alice, Party& bob, Chat& chat) {
  step("alice creates the channel \"Chat\" and adds bob");
  chat.aliceChannels = watchList(
      "alice, her channels", alice.channels->channelsForFilter(kiv::KivChannelQueryFilter::member),
      "channel(s)", channelRow);
  chat.bobChannels = watchList("bob, his channels",
                               bob.channels->channelsForFilter(kiv::KivChannelQueryFilter::member),
                               "channel(s)", channelRow);
  // The lists have their first answer before the channel exists, so what they show of it later
  // comes from the refresh or from events. A false from this function makes runDemo skip the chat
  // steps; the wait or call that failed has counted it.
  if (!waitFor("both channel lists loaded", [&] {
        return chat.aliceChannels->list->hasLoadedFirstPage() &&
               chat.bobChannels->list->hasLoadedFirstPage();
      })) {
    return false;
  }
  chat.created = alice.channels->createChannel(std::nullopt, std::string("Chat"),
                                               kiv::KivChannelCreateType::standard, json::object(),
                                               std::vector<std::string>{});
  // The live object is returned before the service has answered. Both tests are needed, since the
  // id used in all later calls is read from the object right after this wait.
  if (!waitFor("the channel made by the service", [&] {
        auto channel = chat.created->objectAs<kiv::KivChannel>();
        return chat.created->dataStatus() == kiv::KivDataStatus::fresh && channel &&
               channel->channelId();
      })) {
    return false;
  }
  chat.channelId = *chat.created->objectAs<kiv::KivChannel>()->channelId();
  ok("alice's channel \"Chat\" has the id " + chat.channelId);
  if (!call("adding bob", [&](Completion done) {
        kiv::KivChannelParticipation::initWithClient(alice.client, chat.channelId)
            ->addUsers({"bob"}, std::move(done));
      })) {
    return false;
  }
  ok("bob is a member");

  step("Both channel lists show it, with its unread count");
  // alice's own call stores nothing and bob only hears that the channel grew: the first
  // pages of their lists, asked for again, bring the channel as the service holds it.
  chat.aliceChannels->list->resetPage();
  chat.bobChannels->list->resetPage();
  expect(
      "both lists showing \"Chat\" with 2 members and nothing unread",
      [&] {
        // The loop runs over the addresses of the two shared pointers, hence the double star to
        // reach a watch. One list that does not fit yet keeps the wait going.
        for (const auto* list : {&chat.aliceChannels, &chat.bobChannels}) {
          auto channel = channelIn(**list, chat.channelId);
          if (!channel || channel->memberCount() != 2 || channel->unreadCount() != 0) return false;
        }
        return true;
      },
      "alice's and bob's channel lists show \"Chat\", 2 members, 0 unread");

  // The last argument makes the summary show the newest rows, which sit at the end of a chat.
  chat.aliceMessages = watchList("alice, messages in Chat",
                                 alice.messages->messagesWithChannelId(chat.channelId, false),
                                 "message(s)", messageRow, true);
  chat.bobMessages =
      watchList("bob, messages in Chat", bob.messages->messagesWithChannelId(chat.channelId, false),
                "message(s)", messageRow, true);
  expect(
      "both message lists loaded",
      [&] {
        return chat.aliceMessages->list->hasLoadedFirstPage() &&
               chat.bobMessages->list->hasLoadedFirstPage();
      },
      "both message lists are open and empty");
  // alice has the chat open: she reads what arrives, and her unread count stays at 0.
  kiv::KivChannelParticipation::initWithClient(alice.client, chat.channelId)->startReading();
  return true;
}

// Waits until the sender's list shows the message once and synced, and the other's list
// shows it once too; the answer is the message as the other side sees it.
std::shared_ptr<kiv::KivMessage> arrived(const Chat& chat, const Party& from, const Party& to,
                                         const std::string& messageId, const std::string& what) {
  const ListWatch& mine = chat.messagesOf(from);
  const ListWatch& theirs = chat.messagesOf(to);
  // Asks for exactly one entry besides the synced state, so an echo left standing next to the
  // service's copy keeps this wait from ending well. The sender's side is settled first, then the
  // receiver's.
  if (!waitFor(what + ": the service's copy in place in " + from.userId + "'s list", [&] {
        auto shown = mine.find<kiv::KivMessage>(withId(messageId));
        return shown && shown->syncState() == kiv::KivSyncState::synced &&
               mine.countOf<kiv::KivMessage>(withId(messageId)) == 1;
      })) {
    return nullptr;
  }
  if (!waitFor(what + " in " + to.userId + "'s list (message.didCreate)",
               [&] { return theirs.find<kiv::KivMessage>(withId(messageId)) != nullptr; })) {
    return nullptr;
  }
  // Counted once, without waiting for the number to become 1: a second copy in the receiver's list
  // is a failure right here. The message is still returned, so the caller can go on checking its
  // contents.
  const size_t copies = theirs.countOf<kiv::KivMessage>(withId(messageId));
  check(copies == 1, what + ": the service's copy replaced the echo in " + from.userId +
                         "'s list, and " + to.userId + "'s list has it " + std::to_string(copies) +
                         " time(s)");
  return theirs.find<kiv::KivMessage>(withId(messageId));
}

// The id of a message just made; the echo must show at once, before the service answers.
std::optional<std::string> echoed(const std::shared_ptr<kiv::KivObject>& object,
                                  const std::string& what) {
  // Has to be called right after the message is created, with no run of the main queue in between.
  // Once the queue runs, the service's answer may move the echo on from syncing and the check
  // below would fail.
  auto echo = object ? object->objectAs<kiv::KivMessage>() : nullptr;
  if (!echo || !echo->messageId()) {
    failed(what + ": no local echo");
    return std::nullopt;
  }
  check(echo->syncState() == kiv::KivSyncState::syncing,
        what + ": the local echo shows at once, " + syncName(echo->syncState()));
  return echo->messageId();
}

// Sends a text message and follows it to the other side; the answer is its id.
std::string sendText(const Chat& chat, Party& from, const Party& to, const std::string& text) {
  const std::string what = from.userId + "'s \"" + text + "\"";
  auto object = from.messages->createTextMessageWithChannelId(chat.channelId, text);
  auto messageId = echoed(object, what);
  if (!messageId) return "";
  // The echo has been seen on the object; this makes sure that the sender's open list has picked
  // it up as well.
  if (!waitFor(what + ": the echo in " + from.userId + "'s list", [&] {
        return chat.messagesOf(from).find<kiv::KivMessage>(withId(*messageId)) != nullptr;
      })) {
    return "";
  }
  auto seen = arrived(chat, from, to, *messageId, what);
  // When arrived gave up, seen is null and this check fails too, on top of the time-out already
  // counted. The id is returned all the same, since the message was made.
  check(seen && messageText(*seen) == text, to.userId + " reads \"" + text + "\"");
  return *messageId;
}

struct Sent {
  std::string greeting;  // alice's first text
  std::string lunch;     // alice's text that she edits and deletes
};

Sent exchangeTexts(Chat& chat, Party& alice, Party& bob) {
  step("alice and bob exchange text messages");
  Sent sent;
  sent.greeting = sendText(chat, alice, bob, "Hi Bob!");
  // Has to be seen before bob starts reading: startReading below takes the count back to 0, and
  // the step from 0 to 1 would then never be checked.
  expect(
      "bob's channel list counting the message as unread",
      [&] { return unreadIn(*chat.bobChannels, chat.channelId) == 1; },
      "bob's channel list shows 1 unread in \"Chat\"");
  kiv::KivChannelParticipation::initWithClient(bob.client, chat.channelId)->startReading();
  expect(
      "bob's unread count back at 0 once he reads the channel",
      [&] { return unreadIn(*chat.bobChannels, chat.channelId) == 0; },
      "bob opens the chat (startReading): his list shows 0 unread");
  // From here on both sides are reading, so neither this message nor the next may leave an unread
  // count behind, which the last wait of this function confirms.
  sendText(chat, bob, alice, "Hello Alice, how are you?");
  sent.lunch = sendText(chat, alice, bob, "Lunch at 12?");
  expect(
      "3 messages in both lists",
      [&] { return chat.aliceMessages->rows.size() == 3 && chat.bobMessages->rows.size() == 3; },
      "both lists show the 3 messages, oldest first");
  expect(
      "nothing unread on either side",
      [&] {
        return unreadIn(*chat.aliceChannels, chat.channelId) == 0 &&
               unreadIn(*chat.bobChannels, chat.channelId) == 0;
      },
      "both are reading the chat: both channel lists show 0 unread");
  return sent;
}

// A small picture made in memory: its left half red, its right half blue.
std::optional<kiv::KivImage> picture() {
  constexpr int kWidth = 64, kHeight = 32;
  // Four bytes per pixel, red, green, blue and alpha, row after row without padding: 64 x 32 x 4 =
  // 8192 bytes.
  std::vector<uint8_t> rgba(kWidth * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // The pixel at x 32, y 1 starts at byte (1 x 64 + 32) x 4 = 384 and is the first blue one of
      // its row.
      uint8_t* pixel = &rgba[(y * kWidth + x) * 4];
      const bool left = x < kWidth / 2;
      pixel[0] = left ? 220 : 20;
      pixel[1] = 20;
      pixel[2] = left ? 20 : 220;
      pixel[3] = 255;
    }
  }
  return kiv::KivImage::imageWithPixels(kWidth, kHeight, std::move(rgba));
}

// Whether the pixel at the relative position (0..1) is mostly red (or mostly blue).
bool looksRedAt(const kiv::KivImage& image, double x, double y, bool red) {
  // Scaling by the width minus 1 keeps the position 1.0 on the last pixel. For a width of 64, 0.25
  // gives 15 and 0.75 gives 47, both well inside their halves; an image without pixels must not be
  // passed in.
  const int px = static_cast<int>(x * (image.pixelWidth() - 1));
  const int py = static_cast<int>(y * (image.pixelHeight() - 1));
  const uint8_t* pixel = &image.pixels()[(static_cast<size_t>(py) * image.pixelWidth() + px) * 4];
  // Compares with wide margins, not with the exact 220 and 20, so small colour shifts from
  // encoding and decoding do not matter.
  return red ? pixel[0] > 150 && pixel[2] < 100 : pixel[2] > 150 && pixel[0] < 100;
}

void sendImage(Chat& chat, Party& alice, Party& bob) {
  step("alice sends a picture; bob downloads and decodes it");
  auto image = picture();
  if (!image) {
    failed("the demo's picture could not be made");
    return;
  }
  // Made only to learn the size to expect at the other end; the message below is created from the
  // unprepared picture.
  const kiv::KivImage prepared = kiv::KivMessageRepository::prepareImageToUpload(*image);
  ok("a " + std::to_string(image->pixelWidth()) + "x" + std::to_string(image->pixelHeight()) +
     " picture, prepared for upload as " + std::to_string(prepared.pixelWidth()) + "x" +
     std::to_string(prepared.pixelHeight()));
  const std::string what = "alice's picture";
  auto object = alice.messages->createImageMessageWithChannelId(chat.channelId, *image,
                                                                "red and blue", false);
  auto messageId = echoed(object, what);
  if (!messageId || !arrived(chat, alice, bob, *messageId, what)) return;

  std::optional<kiv::KivImage> downloaded;
  std::optional<kiv::Error> error;
  bool answered = false;
  bob.media->getImageForMessageId(
      *messageId, kiv::KivMediaSize::medium,
      [&](std::optional<kiv::KivImage> got, int64_t, const std::optional<kiv::Error>& failure) {
        downloaded = std::move(got);
        error = failure;
        answered = true;
      });
  if (!waitFor(
          "bob's download of the picture", [&] { return answered; }, 10s))
    return;
  // The answer may carry an error or simply no image, and the text tells the two apart.
  if (!downloaded) {
    failed("bob's download of the picture: " + (error ? errorText(*error) : "no image"));
    return;
  }
  // The sizes are compared first, so a picture of unexpected size fails without its pixels being
  // looked at. The two sample points lie in the middle of the left and the right half.
  check(downloaded->pixelWidth() == prepared.pixelWidth() &&
            downloaded->pixelHeight() == prepared.pixelHeight() &&
            looksRedAt(*downloaded, 0.25, 0.5, true) && looksRedAt(*downloaded, 0.75, 0.5, false),
        "bob decodes a " + std::to_string(downloaded->pixelWidth()) + "x" +
            std::to_string(downloaded->pixelHeight()) +
            " picture, red on the left and blue on the right");
}

void sendFile(Chat& chat, Party& alice, Party& bob) {
  step("bob sends a file; alice downloads it");
  const std::string content = "Agenda\n1. Lunch\n2. The demo\n";
  const std::vector<uint8_t> bytes(content.begin(), content.end());
  const std::string what = "bob's file agenda.txt";
  auto object = bob.messages->createFileMessageWithChannelId(
      chat.channelId, bytes, "agenda.txt", std::nullopt, std::nullopt,
      [what](bool, const std::optional<kiv::Error>& error) {
        if (error) line("   " + what + " was refused: " + errorText(*error));
      });
  auto messageId = echoed(object, what);
  if (!messageId || !arrived(chat, bob, alice, *messageId, what)) return;

  std::shared_ptr<const std::vector<uint8_t>> downloaded;
  bool answered = false;
  alice.media->getFileForMessageId(*messageId, [&](std::shared_ptr<const std::vector<uint8_t>> got,
                                                   const std::optional<kiv::Error>& error) {
    downloaded = std::move(got);
    if (error) line("   alice's download answered " + errorText(*error));
    answered = true;
  });
  if (!waitFor(
          "alice's download of the file", [&] { return answered; }, 10s))
    return;
  // The pointer is null when the download failed, so it is tested before the contents. The
  // comparison covers all 28 bytes, not just the length.
  check(downloaded && *downloaded == bytes,
        "alice's download holds the file's " + std::to_string(bytes.size()) + " bytes as sent");
}

void react(Chat& chat, Party& bob, const Sent& sent) {
  step("bob likes alice's \"Hi Bob!\"; alice sees the count");
  // Taken from bob's list and not from alice's, because the reactor belongs to bob's client and
  // needs that client's view of the message.
  auto message = chat.bobMessages->find<kiv::KivMessage>(withId(sent.greeting));
  if (!message) {
    failed("bob's list lacks alice's greeting");
    return;
  }
  if (!call("bob's reaction", [&](Completion done) {
        kiv::KivMessageReactor::initWithClient(bob.client, message)
            ->addReactionWithReaction("like", std::move(done));
      })) {
    return;
  }
  expect(
      "alice's list showing 1 \"like\" on her greeting",
      [&] {
        auto shown = chat.aliceMessages->find<kiv::KivMessage>(withId(sent.greeting));
        // Checks the total and the count under "like" separately. value() gives 0 while the name
        // is not there yet, so the wait simply goes on.
        return shown && shown->reactionsCount() == 1 && shown->reactions().value("like", 0) == 1;
      },
      "alice's list shows her greeting with 1 reaction (\"like\": 1)");
  if (auto shown = chat.aliceMessages->find<kiv::KivMessage>(withId(sent.greeting))) {
    line("   [alice, messages in Chat] shows " + messageRow(shown));
  }
  auto mine = chat.bobMessages->find<kiv::KivMessage>(withId(sent.greeting));
  // Compared with the whole list of bob's reactions, so an extra or doubled entry would fail it as
  // well.
  check(mine && mine->myReactions() == std::vector<std::string>{"like"},
        "bob's own list knows the \"like\" is his");
}

void editAndDelete(Chat& chat, Party& alice, const Sent& sent) {
  step("alice edits \"Lunch at 12?\", then deletes it");
  // One editor serves both calls, as it is bound to the message and not to a single action.
  auto editor = kiv::KivMessageEditor::initWithClient(alice.client, sent.lunch);
  const std::string edited = "Lunch at 1?";
  if (call("alice's edit", [&](Completion done) { editor->editText(edited, std::move(done)); })) {
    expect(
        "bob's list showing the new text (message.didUpdate)",
        [&] {
          auto shown = chat.bobMessages->find<kiv::KivMessage>(withId(sent.lunch));
          return shown && messageText(*shown) == edited;
        },
        "bob's list shows \"" + edited + "\" in place of \"Lunch at 12?\"");
  }
  // Tried even if the edit was refused, as deleting does not depend on the new text.
  if (call("alice's delete",
           [&](Completion done) { editor->deleteWithCompletion(std::move(done)); })) {
    expect(
        "both lists showing the message deleted (message.didDelete)",
        [&] {
          for (const auto* list : {&chat.aliceMessages, &chat.bobMessages}) {
            auto shown = (*list)->find<kiv::KivMessage>(withId(sent.lunch));
            // A deleted message is expected to stay in the lists with its mark, so a row that
            // vanished counts as not done yet.
            if (!shown || !shown->isDeleted()) return false;
          }
          return true;
        },
        "alice's and bob's lists show it deleted");
  }
}

// ---- The service restarts ------------------------------------------------------------

void restartWhileSending(Chat& chat, Party& alice, Party& bob, Directory& directory,
                         const std::string& controlURL) {
  step("The service stops; both clients lose their connection");
  // If the service did not stop, the steps below still run, and their checks for waiting work will
  // then most likely fail too.
  if (!controlService(controlURL, "/control/stop")) {
    failed("the development service did not stop");
  } else {
    expect(
        "both clients noticing the lost connection",
        [&] { return !alice.connected() && !bob.connected(); }, "both clients are offline", 10s);
  }

  step("Offline, alice sends a message and bob renames himself back to \"Bob\"");
  const std::string text = "Sent while offline";
  auto object = alice.messages->createTextMessageWithChannelId(chat.channelId, text);
  auto messageId = echoed(object, "alice's offline message");
  // Only started here: finish would time out, as no answer can come while the service is down. The
  // outcome is kept and collected after the restart.
  auto renamed = startRename(bob, "Bob");
  // Runs the queue for a full second without a condition, because the point is that nothing
  // happens: neither the message nor the rename may be given up in that time.
  kiv::MainQueue::shared().runFor(1s);
  auto waiting =
      messageId ? chat.aliceMessages->find<kiv::KivMessage>(withId(*messageId)) : nullptr;
  check(waiting && waiting->syncState() == kiv::KivSyncState::syncing,
        "after a second offline alice's list shows the message waiting (syncing)");
  check(!renamed->has_value(), "after a second offline the rename is still waiting");

  step("The service starts again; the clients reconnect by themselves");
  line("   (the library waits 10 s before it tries to reconnect)");
  if (!controlService(controlURL, "/control/start")) {
    failed("the development service did not start again");
  } else {
    // The 30 seconds leave room for the library's own pause before it reconnects, which the
    // default of 5 seconds would not cover.
    expect(
        "both clients reconnected", [&] { return alice.connected() && bob.connected(); },
        "both clients are connected again", 30s);
  }
  if (messageId && arrived(chat, alice, bob, *messageId, "alice's offline message")) {
    const auto held = serviceCountOfText(controlURL, text);
    // The lists could hide a message sent twice, so the service itself is asked. An empty optional
    // does not equal 1, so a service that cannot say fails the check and shows "?".
    check(held == 1u, "the service holds \"" + text + "\" " +
                          (held ? std::to_string(*held) : std::string("?")) + " time(s)");
  }
  // The answer may have come during the waits above, in which case this returns at once.
  if (finish("bob's waiting rename", renamed)) {
    ok("bob's rename, sent once connected, was accepted");
  }
  refreshAndExpect(*directory.everyone, *directory.bobSeen, {"Alicia", "Bob"}, "Bob",
                   "alice's list and live object show \"Bob\" again");
}

// ---- The feed ------------------------------------------------------------------------

std::shared_ptr<ListWatch> postToFeed(Party& alice, Party& bob) {
  step("alice posts to her feed; bob reads it");
  const std::string text = "Chatting with Bob on the demo";
  if (!call("alice's post", [&](Completion done) {
        alice.feed->postCreatorManager()->createPostWithBuilder(
            kiv::KivPostUserFeedBuilder(text, alice.userId), std::move(done));
      })) {
    return nullptr;
  }
  auto feed = watchList("bob, alice's feed",
                        bob.feed->getUserFeed(alice.userId, kiv::KivFeedSortType::lastCreated),
                        "post(s)", postRow);
  expect(
      "bob's view of alice's feed",
      [&] { return feed->rows == std::vector<std::string>{"alice: \"" + text + "\""}; },
      "bob reads alice's post in her feed");
  // Returned even when the wait timed out, so that runDemo can hand the open list to logOut, which
  // has to close it.
  return feed;
}

// ---- Moderation ------------------------------------------------------------------------

std::shared_ptr<ListWatch> membersOf(Party& alice, const Chat& chat,
                                     kiv::KivChannelMembershipFilter filter,
                                     const std::string& who) {
  // Made anew for each query and dropped on return; the returned watch keeps the list and its
  // token.
  auto participation = kiv::KivChannelParticipation::initWithClient(alice.client, chat.channelId);
  return watchList("alice, " + who + " in Chat", participation->membershipsForFilter(filter),
                   "member(s)", memberRow);
}

void moderate(Chat& chat, Party& alice, Party& bob) {
  step("alice, the channel's creator and so its moderator, mutes bob");
  auto moderation = kiv::KivChannelModeration::initWithClient(alice.client, chat.channelId);
  if (call("muting bob",
           [&](Completion done) { moderation->muteUsers({"bob"}, 600, std::move(done)); })) {
    // Lives only inside this block, so the list of muted members is let go before the ban. It
    // therefore does not have to be passed to logOut.
    auto muted = membersOf(alice, chat, kiv::KivChannelMembershipFilter::muted, "muted members");
    expect(
        "the service's muted members",
        [&] { return muted->rows == std::vector<std::string>{"bob"}; },
        "the service lists bob among the channel's muted members");
  }

  step("alice bans bob");
  if (!call("banning bob",
            [&](Completion done) { moderation->banUsers({"bob"}, std::move(done)); })) {
    // Everything below rests on the ban, while a refused mute above does not stop the function.
    return;
  }
  auto banned = membersOf(alice, chat, kiv::KivChannelMembershipFilter::banned, "banned members");
  expect(
      "the service's banned members",
      [&] { return banned->rows == std::vector<std::string>{"bob"}; },
      "the service lists bob among the channel's banned members");
  expect(
      "the channel gone from bob's channel list (channel.didBan)",
      [&] { return !channelIn(*chat.bobChannels, chat.channelId); },
      "bob's channel list no longer shows \"Chat\"");
  expect(
      "bob's messages blanked in alice's list",
      [&] {
        // Covers what bob sent earlier, his text and his file. Alice's own messages are left out
        // by the user id, whatever their state.
        return chat.aliceMessages->countOf<kiv::KivMessage>([](const kiv::KivMessage& m) {
          return m.userId() == "bob" && !m.isDeleted();
        }) == 0;
      },
      "alice's list shows bob's messages deleted");
  // Creating the message succeeds locally even for a banned user: the echo first shows as syncing,
  // and only the service's answer turns it to failed.
  auto refused = bob.messages->createTextMessageWithChannelId(chat.channelId, "Am I still here?");
  auto messageId = echoed(refused, "bob's message after the ban");
  if (messageId) {
    expect(
        "the service refusing bob's message",
        [&] {
          auto echo = refused->objectAs<kiv::KivMessage>();
          return echo && echo->syncState() == kiv::KivSyncState::failed;
        },
        "the service refuses bob's message: it stays failed on his side");
    // Counted once without a wait, after the refusal has come in.
    const auto copies = chat.aliceMessages->countOf<kiv::KivMessage>(withId(*messageId));
    check(copies == 0, "alice's list does not show it");
  }
}

// ---- Logout ------------------------------------------------------------------------------

void logOut(Party& alice, Party& bob, Directory& directory, Chat& chat,
            std::vector<std::shared_ptr<ListWatch>>& more) {
  step("Both log out on this device (unregisterDevice)");
  // Every live view goes before the stores are emptied.
  for (auto* user : {&directory.bobSeen, &directory.aliceSeen}) {
    // Ends the notifications before the watch is dropped. The pointers are tested because this
    // function also runs after steps that were cut short.
    if (*user) (*user)->token->invalidate();
    user->reset();
  }
  // Holds the addresses of the shared pointers, not copies: a copy would keep each watch alive
  // after its reset.
  std::vector<std::shared_ptr<ListWatch>*> lists = {
      &directory.everyone, &directory.search,   &directory.bobby, &chat.aliceChannels,
      &chat.bobChannels,   &chat.aliceMessages, &chat.bobMessages};
  // These addresses point into the vector, so more must not grow or shrink until the loop below is
  // done.
  for (auto& list : more) lists.push_back(&list);
  for (auto* list : lists) {
    if (*list) (*list)->token->invalidate();
    list->reset();
  }
  chat.created.reset();
  alice.client->unregisterDevice();
  bob.client->unregisterDevice();
  expect(
      "both clients logged out",
      [&] {
        return !alice.client->currentUserId() && !bob.client->currentUserId() &&
               !alice.connected() && !bob.connected();
      },
      "neither client has a current user any more");
  // Released only after the wait above, because connected() reads the status that these
  // observations update; released earlier, it could stay at connected and the wait would time out.
  alice.statusObservation.release();
  bob.statusObservation.release();
}

int runDemo(const std::string& controlURL) {
  // Declared before the directory, the chat and the other lists, so the two parties and their
  // clients are destroyed after them.
  Party alice{"alice", "Alice"};
  Party bob{"bob", "Bob"};
  if (!registerBoth(alice, bob)) return 1;
  Directory directory = userDirectory(alice, bob);
  Chat chat;
  std::vector<std::shared_ptr<ListWatch>> more;
  // When the channel could not be set up, the restart, the feed and the moderation are skipped
  // too, but the logout below still runs and closes the lists that were opened.
  if (openChannel(alice, bob, chat)) {
    const Sent sent = exchangeTexts(chat, alice, bob);
    sendImage(chat, alice, bob);
    sendFile(chat, alice, bob);
    react(chat, bob, sent);
    editAndDelete(chat, alice, sent);
    restartWhileSending(chat, alice, bob, directory, controlURL);
    if (auto feed = postToFeed(alice, bob)) more.push_back(feed);
    moderate(chat, alice, bob);
  }
  // A 0 from this function means that the demo ran to its end, not that all went well; single
  // failed steps are known only from the counter.
  logOut(alice, bob, directory, chat, more);
  return 0;
}

}  // namespace

int main() {
  const char* api = std::getenv("KIV_API_BASE_URL");
  const char* control = std::getenv("KIV_DEMO_CONTROL_URL");
  if (!isLoopback(api) || !isLoopback(control)) {
    std::fprintf(stderr,
                 "demo: KIV_API_BASE_URL and KIV_DEMO_CONTROL_URL must name the local development "
                 "service on this machine; run the demo with `make demo`\n");
    // Code 2 stands for a wrong setup, apart from code 1 for failed steps. Past this point both
    // pointers are known not to be null, which building strings from them requires.
    return 2;
  }
  // Done once before the first request, and paired with the cleanup after the last queue work has
  // run.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  line(std::string("kivchat ") + kiv::KivChatVersionString +
       " demo, against the development service at " + api);
  const int stopped = runDemo(control);
  kiv::MainQueue::shared().runFor(200ms);  // the last posted work
  curl_global_cleanup();

  std::printf("\n");
  // Either sign is enough: the demo broke off early, or it ran through with at least one failed
  // step.
  if (stopped != 0 || failures != 0) {
    line("demo FAILED: " + std::to_string(failures) + " step(s) did not end as expected");
    return 1;
  }
  line("demo finished: every step ended as expected");
  return 0;
}
