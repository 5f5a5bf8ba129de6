// The kivchat demo: two users, alice and bob, on the local development service.
//
// Each step says what it does and how it ended. Everything the users do goes through
// the library's public API (kiv/kiv.h); the demo's only other traffic is the service's
// control port, which it asks to stop and start again to show the clients reconnecting.
// Every wait has a time-out; a step that times out is reported and the demo exits
// non-zero at the end. Run it with `make demo`.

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

// Runs the main queue until `condition` holds; a time-out is a failed step.
bool waitFor(const std::string& what, const std::function<bool()>& condition,
             Clock::duration timeout) {
  if (kiv::MainQueue::shared().runUntil(condition, timeout)) return true;
  failed(what + " (timed out after " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
         " s)");
  return false;
}

std::string errorText(const kiv::Error& error) {
  return error.domain + " " + std::to_string(error.code);
}

const char* statusName(kiv::KivConnectionStatus status) {
  switch (status) {
    case kiv::KivConnectionStatus::notConnected: return "not connected";
    case kiv::KivConnectionStatus::disconnected: return "disconnected";
    case kiv::KivConnectionStatus::connecting: return "connecting";
    case kiv::KivConnectionStatus::connected: return "connected";
  }
  return "?";
}

std::string describe(const std::shared_ptr<kiv::KivUser>& user) {
  if (!user) return "(no user)";
  return "\"" + user->displayName().value_or("") + "\", flagged " +
         std::to_string(user->flagCount()) + " time(s)";
}

std::string names(const kiv::KivCollection& list) {
  std::string out;
  for (size_t i = 0; i < list.count(); ++i) {
    auto user = list.objectAtIndexAs<kiv::KivUser>(i);
    if (!out.empty()) out += ", ";
    out += user ? user->displayName().value_or("(no name)") : "(none)";
  }
  return "[" + out + "]";
}

// ---- The development service's control port (the demo's test equipment) --------

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

bool controlService(const std::string& controlURL, const std::string& path) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  const std::string url = controlURL + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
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

// ---- One user of the demo ---------------------------------------------------------

class ErrorPrinter : public kiv::KivClientErrorDelegate {
 public:
  explicit ErrorPrinter(std::string who) : who_(std::move(who)) {}
  void didReceiveAsyncError(const kiv::Error& error) override {
    line("   [" + who_ + "] error reported to the app: " + errorText(error));
  }

 private:
  std::string who_;
};

struct Party {
  std::string userId;
  std::string displayName;
  std::shared_ptr<kiv::KivClient> client;
  std::shared_ptr<ErrorPrinter> errors;
  kiv::ObservationToken statusObservation;
  std::shared_ptr<kiv::KivUserRepository> users;

  bool connected() const {
    return client->connectionStatus() == kiv::KivConnectionStatus::connected;
  }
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
  const std::string who = party.userId;
  party.statusObservation = party.client->observe("connectionStatus", [weak, who] {
    if (auto client = weak.lock()) {
      line("   [" + who + "] connection status: " + statusName(client->connectionStatus()));
    }
  });
  party.users = kiv::KivUserRepository::initWithClient(party.client);
  ok("client for API key \"" + apiKey + "\" made; status " +
     statusName(party.client->connectionStatus()));
  return true;
}

// A live user object that prints every change of what it shows.
std::shared_ptr<kiv::KivNotificationToken> watchUser(const std::string& who,
                                                     const std::shared_ptr<kiv::KivObject>& user) {
  auto shown = std::make_shared<std::string>();
  return user->observeWithBlock(
      [who, shown](const std::shared_ptr<kiv::KivObject>& object,
                   const std::optional<kiv::Error>& error) {
        if (error) {
          line("   [" + who + "] live user: error " + errorText(*error));
          return;
        }
        const std::string now = describe(object->objectAs<kiv::KivUser>());
        if (now == *shown) return;
        *shown = now;
        line("   [" + who + "] live user object now shows " + now);
      });
}

// A live user list that prints its rows whenever they change.
std::shared_ptr<kiv::KivNotificationToken> watchList(const std::string& who,
                                                     const std::string& title,
                                                     const std::shared_ptr<kiv::KivCollection>& list) {
  auto shown = std::make_shared<std::string>();
  return list->observeWithBlock(
      [who, title, shown](const std::shared_ptr<kiv::KivCollection>& collection,
                          const std::optional<kiv::KivCollectionChange>&,
                          const std::optional<kiv::Error>& error) {
        if (error) {
          line("   [" + who + "] " + title + ": error " + errorText(*error));
          return;
        }
        const std::string now = names(*collection);
        if (now == *shown) return;
        *shown = now;
        line("   [" + who + "] " + title + " now lists " + now);
      });
}

std::optional<std::string> displayNameOf(const std::shared_ptr<kiv::KivObject>& user) {
  auto view = user->objectAs<kiv::KivUser>();
  return view ? view->displayName() : std::nullopt;
}

uint64_t flagCountOf(const std::shared_ptr<kiv::KivObject>& user) {
  auto view = user->objectAs<kiv::KivUser>();
  return view ? view->flagCount() : 0;
}

bool listShows(const kiv::KivCollection& list, const std::vector<std::string>& expected) {
  if (list.count() != expected.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    auto user = list.objectAtIndexAs<kiv::KivUser>(i);
    if (!user || user->displayName() != expected[i]) return false;
  }
  return true;
}

// Changes a user's display name and waits for the service's acceptance.
void rename(Party& party, const std::string& name, Clock::duration timeout) {
  std::optional<bool> accepted;
  party.client->setDisplayName(name, [&accepted](bool success, const std::optional<kiv::Error>& error) {
    accepted = success;
    if (error) line("   setDisplayName answered " + errorText(*error));
  });
  if (waitFor(party.userId + " renames to \"" + name + "\"", [&] { return accepted.has_value(); },
              timeout)) {
    if (*accepted) {
      ok(party.userId + " is now called \"" + name + "\" on the service");
    } else {
      failed("the service refused the name \"" + name + "\"");
    }
  }
}

// Asks whether alice has flagged the user; answers none when no answer came in time.
std::optional<bool> askIsFlagByMe(kiv::KivUserFlagger& flagger) {
  std::optional<bool> answer;
  flagger.isFlagByMeWithCompletion([&answer](bool flagged) { answer = flagged; });
  if (!waitFor("the answer to isFlagByMe", [&] { return answer.has_value(); }, 5s)) {
    return std::nullopt;
  }
  return answer;
}

using FlagCall = void (kiv::KivUserFlagger::*)(kiv::KivUserFlagger::Completion);

bool callFlagger(kiv::KivUserFlagger& flagger, FlagCall call, const std::string& what) {
  std::optional<bool> done;
  (flagger.*call)([&done, what](bool success, const std::optional<kiv::Error>& error) {
    done = success;
    if (error) line("   " + what + " answered " + errorText(*error));
  });
  if (!waitFor(what, [&] { return done.has_value(); }, 5s)) return false;
  if (!*done) failed(what + " was refused");
  return *done;
}

int runDemo(const std::string& controlURL) {
  Party alice{"alice", "Alice", {}, {}, {}, {}};
  Party bob{"bob", "Bob", {}, {}, {}, {}};

  step("Two clients, one per API key");
  if (!makeParty(alice, "demo-alice") || !makeParty(bob, "demo-bob")) return 1;

  step("alice and bob register their devices and connect");
  alice.client->registerDeviceWithUserId(alice.userId, alice.displayName);
  bob.client->registerDeviceWithUserId(bob.userId, bob.displayName);
  if (!waitFor("both clients connected", [&] { return alice.connected() && bob.connected(); },
               10s)) {
    return 1;
  }
  ok("both connected; alice's current user id is \"" +
     alice.client->currentUserId().value_or("(none)") + "\", bob's is \"" +
     bob.client->currentUserId().value_or("(none)") + "\"");
  if (auto me = alice.client->currentUser()) {
    if (waitFor("alice's own user from the service",
                [&] { return me->dataStatus() == kiv::KivDataStatus::fresh; }, 5s)) {
      ok("alice's currentUser(): " + describe(me->objectAs<kiv::KivUser>()));
    }
  } else {
    failed("alice has no current user after registering");
  }

  step("Each looks the other up as a live user object (userForId)");
  auto bobAsAliceSees = alice.users->userForId("bob");
  auto aliceAsBobSees = bob.users->userForId("alice");
  auto bobWatch = watchUser("alice sees bob", bobAsAliceSees);
  auto aliceWatch = watchUser("bob sees alice", aliceAsBobSees);
  if (waitFor("both live user objects filled by the service", [&] {
        return displayNameOf(bobAsAliceSees) == "Bob" && displayNameOf(aliceAsBobSees) == "Alice";
      }, 5s)) {
    ok("alice sees " + describe(bobAsAliceSees->objectAs<kiv::KivUser>()) + "; bob sees " +
       describe(aliceAsBobSees->objectAs<kiv::KivUser>()));
  }

  step("User lists: all users by name (alice) and a search for \"ali\" (bob)");
  auto everyone = alice.users->getAllUsersSortedBy(kiv::KivUserSortType::displayName);
  auto search = bob.users->searchUser("ali", kiv::KivUserSortType::displayName);
  auto everyoneWatch = watchList("alice", "all users", everyone);
  auto searchWatch = watchList("bob", "search \"ali\"", search);
  if (waitFor("the first pages of both lists", [&] {
        return listShows(*everyone, {"Alice", "Bob"}) && listShows(*search, {"Alice"});
      }, 5s)) {
    ok("alice's list shows " + std::to_string(everyone->count()) + " users " + names(*everyone) +
       (everyone->hasNext() ? ", with a next page" : ", the last page") + "; bob's search shows " +
       names(*search));
  }
  if (everyone->hasNext()) {
    everyone->nextPage();
    waitFor("the next page", [&] { return !everyone->hasNext(); }, 5s);
  }

  step("bob changes his display name to \"Bobby\"; alice refreshes her list");
  rename(bob, "Bobby", 5s);
  // The service pushes no profile changes yet: alice's first page, asked for again,
  // brings bob's new record, and every live view of that record follows it.
  everyone->resetPage();
  if (waitFor("alice's list and live object showing \"Bobby\"", [&] {
        return listShows(*everyone, {"Alice", "Bobby"}) && displayNameOf(bobAsAliceSees) == "Bobby";
      }, 5s)) {
    ok("alice's list and her live object of bob both show \"Bobby\"");
  }

  step("alice changes her display name to \"Alicia\"; bob searches again");
  rename(alice, "Alicia", 5s);
  search->resetPage();
  if (waitFor("bob's search and live object showing \"Alicia\"", [&] {
        return listShows(*search, {"Alicia"}) && displayNameOf(aliceAsBobSees) == "Alicia";
      }, 5s)) {
    ok("bob's search for \"ali\" and his live object of alice both show \"Alicia\"");
  }
  auto bobbySearch = alice.users->searchUser("BOBBY", kiv::KivUserSortType::lastCreated);
  if (waitFor("alice's search for \"BOBBY\"", [&] { return listShows(*bobbySearch, {"Bobby"}); },
              5s)) {
    ok("alice's search for \"BOBBY\" (any case) finds " + names(*bobbySearch));
  }

  step("alice flags bob, asks, and unflags him (KivUserFlagger)");
  auto flagger =
      kiv::KivUserFlagger::initWithClient(alice.client, bobAsAliceSees->objectAs<kiv::KivUser>());
  if (auto answer = askIsFlagByMe(*flagger)) {
    ok(std::string("before: isFlagByMe answers ") + (*answer ? "yes" : "no"));
  }
  if (callFlagger(*flagger, &kiv::KivUserFlagger::flagWithCompletion, "flag bob") &&
      waitFor("bob's flag count 1 in alice's live object",
              [&] { return flagCountOf(bobAsAliceSees) == 1; }, 5s)) {
    ok("bob flagged; alice's live object of bob shows flag count 1");
  }
  if (auto answer = askIsFlagByMe(*flagger)) {
    if (*answer) {
      ok("isFlagByMe answers yes");
    } else {
      failed("isFlagByMe answers no after the flag");
    }
  }
  if (callFlagger(*flagger, &kiv::KivUserFlagger::unflagWithCompletion, "unflag bob") &&
      waitFor("bob's flag count 0 in alice's live object",
              [&] { return flagCountOf(bobAsAliceSees) == 0; }, 5s)) {
    ok("bob unflagged; alice's live object of bob shows flag count 0");
  }
  if (auto answer = askIsFlagByMe(*flagger)) {
    if (*answer) {
      failed("isFlagByMe still answers yes after the unflag");
    } else {
      ok("isFlagByMe answers no");
    }
  }

  step("The service stops; both clients lose their connection");
  if (!controlService(controlURL, "/control/stop")) {
    failed("the development service did not stop");
  } else if (waitFor("both clients noticing the lost connection",
                     [&] { return !alice.connected() && !bob.connected(); }, 10s)) {
    ok("both clients are offline");
  }

  step("Offline, bob renames himself back to \"Bob\": the request waits for a connection");
  std::optional<bool> renamed;
  bob.client->setDisplayName("Bob", [&renamed](bool success, const std::optional<kiv::Error>& error) {
    renamed = success;
    if (error) line("   setDisplayName answered " + errorText(*error));
  });
  kiv::MainQueue::shared().runFor(1s);
  ok(std::string("after a second offline the rename is ") +
     (renamed ? "answered (unexpected)" : "still waiting, as it should"));

  step("The service starts again; the clients reconnect by themselves");
  line("   (the library waits 10 s before each reconnection attempt)");
  if (!controlService(controlURL, "/control/start")) {
    failed("the development service did not start again");
  } else if (waitFor("both clients reconnected",
                     [&] { return alice.connected() && bob.connected(); }, 30s)) {
    ok("both clients are connected again");
  }
  if (waitFor("bob's waiting rename answered", [&] { return renamed.has_value(); }, 5s)) {
    if (*renamed) {
      ok("bob's rename, sent on reconnection, was accepted");
    } else {
      failed("bob's rename was refused after reconnection");
    }
  }
  everyone->resetPage();
  if (waitFor("alice seeing \"Bob\" again", [&] {
        return listShows(*everyone, {"Alicia", "Bob"}) && displayNameOf(bobAsAliceSees) == "Bob";
      }, 5s)) {
    ok("alice's list and live object show \"Bob\" again");
  }

  step("Both log out locally (unregisterDevice)");
  // Release every live view before the stores are emptied.
  for (auto* token : {&bobWatch, &aliceWatch, &everyoneWatch, &searchWatch}) (*token)->invalidate();
  flagger.reset();
  bobAsAliceSees.reset();
  aliceAsBobSees.reset();
  everyone.reset();
  search.reset();
  bobbySearch.reset();
  alice.client->unregisterDevice();
  bob.client->unregisterDevice();
  if (waitFor("both clients logged out", [&] {
        return !alice.client->currentUserId() && !bob.client->currentUserId();
      }, 5s)) {
    ok("no current user on either client; status alice " +
       std::string(statusName(alice.client->connectionStatus())) + ", bob " +
       statusName(bob.client->connectionStatus()));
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
  line(std::string("kivchat ") + kiv::KivChatVersionString + " demo against the development service at " +
       api);
  const int setupFailed = runDemo(control);
  kiv::MainQueue::shared().runFor(200ms);  // let the last posted work finish
  curl_global_cleanup();

  std::printf("\n");
  if (setupFailed != 0 || failures != 0) {
    line("demo FAILED: " + std::to_string(failures) + " step(s) did not finish as expected");
    return 1;
  }
  line("demo finished: every step ended as expected");
  return 0;
}
