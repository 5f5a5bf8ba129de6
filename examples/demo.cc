// The kivchat demo: two users, alice and bob, on the local development service.
//
// Each step says what it does and how it ended; the lines in between are what the
// library told the app (connection status changes, live objects and lists changing,
// errors). Everything the users do goes through the library's public API (kiv/kiv.h);
// the demo's only other traffic goes to the service's control port, which it asks to
// stop and start again to show the clients reconnecting. Every wait has a time-out; a
// step that times out is reported and the demo exits non-zero at the end.
// Run it with `make demo`.

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiv/kiv.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const Clock::time_point kStart = Clock::now();
int failures = 0;

// ---- The narrative -------------------------------------------------------------

void line(const std::string& text) {
  const double seconds = std::chrono::duration<double>(Clock::now() - kStart).count();
  std::printf("[%5.1fs] %s\n", seconds, text.c_str());
  std::fflush(stdout);
}

void step(const std::string& title) {
  std::printf("\n");
  line("== " + title);
}

void ok(const std::string& text) { line("   ok: " + text); }

void failed(const std::string& text) {
  ++failures;
  line("   FAILED: " + text);
}

// Runs the main queue until `condition` holds; a time-out is a failed step. What the
// library has posted by then still runs, so its reports come before the step's outcome.
bool waitFor(const std::string& what, const std::function<bool()>& condition,
             Clock::duration timeout) {
  auto& queue = kiv::MainQueue::shared();
  const bool held = queue.runUntil(condition, timeout);
  for (int round = 0; round < 100 && queue.runPending() > 0; ++round) {
  }
  if (!held) {
    failed(what + " (timed out after " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
           " s)");
  }
  return held;
}

std::string errorText(const kiv::Error& error) {
  return error.domain + " " + std::to_string(error.code);
}

const char* statusName(kiv::KivConnectionStatus status) {
  switch (status) {
    case kiv::KivConnectionStatus::notConnected:
      return "not connected";
    case kiv::KivConnectionStatus::disconnected:
      return "disconnected";
    case kiv::KivConnectionStatus::connecting:
      return "connecting";
    case kiv::KivConnectionStatus::connected:
      return "connected";
  }
  return "?";
}

std::string describe(const std::shared_ptr<kiv::KivUser>& user) {
  if (!user) return "(no user)";
  std::string text = "\"";
  text += user->displayName().value_or("");
  text += "\" (flag count " + std::to_string(user->flagCount()) + ")";
  return text;
}

// The first rows of a list and its length.
std::string summary(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < 3; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > 3) out += ", ...";
  return std::to_string(names.size()) + " user(s) [" + out + "]";
}

bool startsWith(const std::vector<std::string>& names, const std::vector<std::string>& first) {
  if (names.size() < first.size()) return false;
  for (size_t i = 0; i < first.size(); ++i) {
    if (names[i] != first[i]) return false;
  }
  return true;
}

// ---- The development service's control port (the demo's test equipment) --------

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

bool controlService(const std::string& controlURL, const std::string& path) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  const std::string url = controlURL + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  long status = 0;
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return code == CURLE_OK && status == 200;
}

// Only the development service on this machine: the demo never reaches further.
bool isLoopback(const char* url) {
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
  std::optional<std::string> name;
  uint64_t flagCount = 0;
  std::string shown;
};

std::shared_ptr<UserWatch> watchUser(const std::string& who, std::shared_ptr<kiv::KivObject> user) {
  auto watch = std::make_shared<UserWatch>();
  watch->object = std::move(user);
  std::weak_ptr<UserWatch> weak = watch;
  watch->token =
      watch->object->observeWithBlock([who, weak](const std::shared_ptr<kiv::KivObject>& object,
                                                  const std::optional<kiv::Error>& error) {
        auto watch = weak.lock();
        if (!watch) return;
        if (error) {
          line("   [" + who + "] live user object: error " + errorText(*error));
          return;
        }
        auto view = object->objectAs<kiv::KivUser>();
        watch->name = view ? view->displayName() : std::nullopt;
        watch->flagCount = view ? view->flagCount() : 0;
        const std::string now = describe(view);
        if (now == watch->shown) return;
        watch->shown = now;
        line("   [" + who + "] live user object now shows " + now);
      });
  return watch;
}

// A live user list and the rows its observer was last shown.
struct ListWatch {
  std::shared_ptr<kiv::KivCollection> list;
  std::shared_ptr<kiv::KivNotificationToken> token;
  std::vector<std::string> names;
  std::string shown;
};

std::shared_ptr<ListWatch> watchList(const std::string& who,
                                     std::shared_ptr<kiv::KivCollection> list) {
  auto watch = std::make_shared<ListWatch>();
  watch->list = std::move(list);
  std::weak_ptr<ListWatch> weak = watch;
  watch->token = watch->list->observeWithBlock(
      [who, weak](const std::shared_ptr<kiv::KivCollection>& collection,
                  const std::optional<kiv::KivCollectionChange>&,
                  const std::optional<kiv::Error>& error) {
        auto watch = weak.lock();
        if (!watch) return;
        if (error) {
          line("   [" + who + "]: error " + errorText(*error));
          return;
        }
        watch->names.clear();
        for (size_t i = 0; i < collection->count(); ++i) {
          auto user = collection->objectAtIndexAs<kiv::KivUser>(i);
          watch->names.push_back(user ? user->displayName().value_or("(no name)") : "(none)");
        }
        const std::string now =
            summary(watch->names) + (collection->hasNext() ? ", more to page" : "");
        if (now == watch->shown) return;
        watch->shown = now;
        line("   [" + who + "] now lists " + now);
      });
  return watch;
}

// One user of the demo: a client for its API key, its error delegate, its connection
// status as last announced, and its user repository.
struct Party {
  Party(std::string id, std::string name) : userId(std::move(id)), displayName(std::move(name)) {}

  std::string userId;
  std::string displayName;
  std::shared_ptr<kiv::KivClient> client;
  std::shared_ptr<ErrorPrinter> errors;
  kiv::ObservationToken statusObservation;
  kiv::KivConnectionStatus status = kiv::KivConnectionStatus::notConnected;
  std::shared_ptr<kiv::KivUserRepository> users;

  bool connected() const { return status == kiv::KivConnectionStatus::connected; }
};

bool makeParty(Party& party, const std::string& apiKey) {
  party.client = kiv::KivClient::clientWithApiKey(apiKey);
  if (!party.client) {
    failed("no client for key " + apiKey + " (its store did not open)");
    return false;
  }
  party.errors = std::make_shared<ErrorPrinter>(party.userId);
  party.client->setClientErrorDelegate(party.errors);
  std::weak_ptr<kiv::KivClient> weak = party.client;
  party.statusObservation = party.client->observe("connectionStatus", [weak, &party] {
    if (auto client = weak.lock()) {
      party.status = client->connectionStatus();
      line("   [" + party.userId + "] connection status: " + statusName(party.status));
    }
  });
  party.users = kiv::KivUserRepository::initWithClient(party.client);
  ok("client for API key \"" + apiKey + "\" made; status " +
     statusName(party.client->connectionStatus()));
  return true;
}

// The outcome of a call with a (success, error) completion, once it has come.
using Outcome = std::shared_ptr<std::optional<bool>>;

std::function<void(bool, const std::optional<kiv::Error>&)> completionInto(
    const Outcome& outcome, const std::string& what) {
  return [outcome, what](bool success, const std::optional<kiv::Error>& error) {
    *outcome = success;
    if (error) line("   " + what + " answered " + errorText(*error));
  };
}

bool finish(const std::string& what, const Outcome& outcome, Clock::duration timeout) {
  if (!waitFor(
          what, [&] { return outcome->has_value(); }, timeout))
    return false;
  if (!**outcome) failed(what + " was refused");
  return **outcome;
}

Outcome startRename(Party& party, const std::string& name) {
  auto outcome = std::make_shared<std::optional<bool>>();
  party.client->setDisplayName(name, completionInto(outcome, "setDisplayName"));
  return outcome;
}

void rename(Party& party, const std::string& name) {
  if (finish(party.userId + " renaming to \"" + name + "\"", startRename(party, name), 5s)) {
    ok(party.userId + " is now called \"" + name + "\" on the service");
  }
}

using FlagCall = void (kiv::KivUserFlagger::*)(kiv::KivUserFlagger::Completion);

bool callFlagger(kiv::KivUserFlagger& flagger, FlagCall call, const std::string& what) {
  auto outcome = std::make_shared<std::optional<bool>>();
  (flagger.*call)(completionInto(outcome, what));
  return finish(what, outcome, 5s);
}

// Asks whether alice has flagged the user and checks the answer.
void checkIsFlagByMe(kiv::KivUserFlagger& flagger, bool expected) {
  std::optional<bool> answer;
  flagger.isFlagByMeWithCompletion([&answer](bool flagged) { answer = flagged; });
  if (!waitFor(
          "the answer to isFlagByMe", [&] { return answer.has_value(); }, 5s))
    return;
  const std::string text = std::string("isFlagByMe answers ") + (*answer ? "yes" : "no");
  if (*answer == expected) {
    ok(text);
  } else {
    failed(text);
  }
}

// Registers `count` more users, each with a client of its own, and logs them out again
// on this device: they stay on the service, in everybody's user lists.
void registerGuests(int count) {
  auto errors = std::make_shared<ErrorPrinter>("guests");
  std::vector<std::shared_ptr<kiv::KivClient>> guests;
  for (int i = 1; i <= count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d", i);
    auto guest = kiv::KivClient::clientWithApiKey(std::string("demo-guest-") + number);
    if (!guest) continue;
    guest->setClientErrorDelegate(errors);
    guest->registerDeviceWithUserId(std::string("guest") + number, std::string("Guest ") + number);
    guests.push_back(guest);
  }
  if (waitFor(
          "the guests registered",
          [&] {
            for (const auto& guest : guests) {
              if (guest->connectionStatus() != kiv::KivConnectionStatus::connected) return false;
            }
            return true;
          },
          10s)) {
    ok(std::to_string(guests.size()) + " guests registered (\"Guest 01\" to \"Guest " +
       std::to_string(count) + "\")");
  }
  for (const auto& guest : guests) guest->unregisterDevice();
}

// The service pushes no profile changes: a list's first page, asked for again, brings
// the renamed user's record, and every live view of that record follows it.
void refreshAndExpect(ListWatch& list, const UserWatch& user,
                      const std::vector<std::string>& firstRows, const std::string& name,
                      const std::string& outcome) {
  list.list->resetPage();
  if (waitFor(
          "the list and the live user object showing \"" + name + "\"",
          [&] { return startsWith(list.names, firstRows) && user.name == name; }, 5s)) {
    ok(outcome);
  }
}

int runDemo(const std::string& controlURL) {
  Party alice{"alice", "Alice"};
  Party bob{"bob", "Bob"};

  step("Two clients, one per API key");
  if (!makeParty(alice, "demo-alice") || !makeParty(bob, "demo-bob")) return 1;

  step("alice and bob register their devices and connect");
  alice.client->registerDeviceWithUserId(alice.userId, alice.displayName);
  bob.client->registerDeviceWithUserId(bob.userId, bob.displayName);
  if (!waitFor(
          "both clients connected", [&] { return alice.connected() && bob.connected(); }, 10s)) {
    return 1;
  }
  ok("both connected; the current user ids are \"" +
     alice.client->currentUserId().value_or("(none)") + "\" and \"" +
     bob.client->currentUserId().value_or("(none)") + "\"");
  if (auto me = alice.client->currentUser()) {
    if (waitFor(
            "alice's own user from the service",
            [&] { return me->dataStatus() == kiv::KivDataStatus::fresh; }, 5s)) {
      ok("alice's currentUser() shows " + describe(me->objectAs<kiv::KivUser>()));
    }
  } else {
    failed("alice has no current user after registering");
  }

  step("Each looks the other up as a live user object (userForId)");
  auto bobSeen = watchUser("alice, user bob", alice.users->userForId("bob"));
  auto aliceSeen = watchUser("bob, user alice", bob.users->userForId("alice"));
  if (waitFor(
          "both live user objects filled by the service",
          [&] { return bobSeen->name == "Bob" && aliceSeen->name == "Alice"; }, 5s)) {
    ok("alice sees \"Bob\", bob sees \"Alice\"");
  }

  step("User lists: alice lists all users by name, bob searches for \"ali\"");
  auto everyone = watchList("alice, all users",
                            alice.users->getAllUsersSortedBy(kiv::KivUserSortType::displayName));
  auto search = watchList("bob, search \"ali\"",
                          bob.users->searchUser("ali", kiv::KivUserSortType::displayName));
  if (waitFor(
          "the first pages of both lists",
          [&] {
            return everyone->names == std::vector<std::string>{"Alice", "Bob"} &&
                   search->names == std::vector<std::string>{"Alice"};
          },
          5s)) {
    ok("alice's list shows Alice and Bob, bob's search finds Alice");
  }

  step("Twenty more users join; alice's list pages through them");
  registerGuests(20);
  everyone->list->resetPage();
  if (waitFor(
          "alice's first page of 20 with more to come",
          [&] { return everyone->names.size() == 20 && everyone->list->hasNext(); }, 5s)) {
    ok("the first page holds 20 users, and the list has a next page");
  }
  everyone->list->nextPage();
  if (waitFor(
          "alice's second page",
          [&] { return everyone->names.size() == 22 && !everyone->list->hasNext(); }, 5s)) {
    ok("after nextPage() the list holds all 22 users, with no further page");
  }

  step("bob changes his display name to \"Bobby\"; alice refreshes her list");
  rename(bob, "Bobby");
  refreshAndExpect(*everyone, *bobSeen, {"Alice", "Bobby"}, "Bobby",
                   "alice's list and her live object of bob both show \"Bobby\"");

  step("alice changes her display name to \"Alicia\"; bob searches again");
  rename(alice, "Alicia");
  refreshAndExpect(*search, *aliceSeen, {"Alicia"}, "Alicia",
                   "bob's search for \"ali\" and his live object of alice both show \"Alicia\"");
  auto bobby = watchList("alice, search \"BOBBY\"",
                         alice.users->searchUser("BOBBY", kiv::KivUserSortType::lastCreated));
  if (waitFor(
          "alice's search for \"BOBBY\"",
          [&] { return bobby->names == std::vector<std::string>{"Bobby"}; }, 5s)) {
    ok("alice's search for \"BOBBY\" (any case) finds Bobby");
  }

  step("alice flags bob, asks, and unflags him (KivUserFlagger)");
  auto flagger =
      kiv::KivUserFlagger::initWithClient(alice.client, bobSeen->object->objectAs<kiv::KivUser>());
  checkIsFlagByMe(*flagger, false);
  if (callFlagger(*flagger, &kiv::KivUserFlagger::flagWithCompletion, "flag bob") &&
      waitFor(
          "flag count 1 in alice's live object of bob", [&] { return bobSeen->flagCount == 1; },
          5s)) {
    ok("bob flagged; alice's live object of bob shows flag count 1");
  }
  checkIsFlagByMe(*flagger, true);
  if (callFlagger(*flagger, &kiv::KivUserFlagger::unflagWithCompletion, "unflag bob") &&
      waitFor(
          "flag count 0 in alice's live object of bob", [&] { return bobSeen->flagCount == 0; },
          5s)) {
    ok("bob unflagged; alice's live object of bob shows flag count 0");
  }
  checkIsFlagByMe(*flagger, false);

  step("The service stops; both clients lose their connection");
  if (!controlService(controlURL, "/control/stop")) {
    failed("the development service did not stop");
  } else if (waitFor(
                 "both clients noticing the lost connection",
                 [&] { return !alice.connected() && !bob.connected(); }, 10s)) {
    ok("both clients are offline");
  }

  step("Offline, bob renames himself back to \"Bob\": the request waits for a connection");
  auto renamed = startRename(bob, "Bob");
  kiv::MainQueue::shared().runFor(1s);
  if (renamed->has_value()) {
    failed("the rename was answered while offline");
  } else {
    ok("after a second offline the rename is still waiting");
  }

  step("The service starts again; the clients reconnect by themselves");
  line("   (the library waits 10 s before it tries to reconnect)");
  if (!controlService(controlURL, "/control/start")) {
    failed("the development service did not start again");
  } else if (waitFor(
                 "both clients reconnected", [&] { return alice.connected() && bob.connected(); },
                 30s)) {
    ok("both clients are connected again");
  }
  if (finish("bob's waiting rename", renamed, 5s)) {
    ok("bob's rename, sent once connected, was accepted");
  }
  refreshAndExpect(*everyone, *bobSeen, {"Alicia", "Bob"}, "Bob",
                   "alice's list and live object show \"Bob\" again");

  step("Both log out on this device (unregisterDevice)");
  // Every live view goes before the stores are emptied.
  for (const auto& watch : {bobSeen, aliceSeen}) watch->token->invalidate();
  for (const auto& watch : {everyone, search, bobby}) watch->token->invalidate();
  flagger.reset();
  bobSeen.reset();
  aliceSeen.reset();
  everyone.reset();
  search.reset();
  bobby.reset();
  alice.client->unregisterDevice();
  bob.client->unregisterDevice();
  if (waitFor(
          "both clients logged out",
          [&] {
            return !alice.client->currentUserId() && !bob.client->currentUserId() &&
                   !alice.connected() && !bob.connected();
          },
          5s)) {
    ok("neither client has a current user any more");
  }
  alice.statusObservation.release();
  bob.statusObservation.release();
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
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  line(std::string("kivchat ") + kiv::KivChatVersionString +
       " demo, against the development service at " + api);
  const int stopped = runDemo(control);
  kiv::MainQueue::shared().runFor(200ms);  // the last posted work
  curl_global_cleanup();

  std::printf("\n");
  if (stopped != 0 || failures != 0) {
    line("demo FAILED: " + std::to_string(failures) + " step(s) did not end as expected");
    return 1;
  }
  line("demo finished: every step ended as expected");
  return 0;
}
