/*
 * Exercises observation tokens and announcements: order and filtering by key, the ways a token
 * ends, release from inside a handler, and use from several threads. Handlers record their calls
 * in local variables, which the tests then compare with the expected calls.
 */
#include "kiv/platform/observe/observable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kiv {
namespace {

// Makes the protected announceChange callable from the tests.
class Session : public Observable {
 public:
  void announce(std::string_view key) { announceChange(key); }
};

TEST(ObservableTest, CallsHandlersOfTheAnnouncedKeyInOrderUntilReleased) {
  Session session;
  std::vector<std::string> calls;
  auto first = session.observe("status", [&] { calls.push_back("first"); });
  auto other = session.observe("name", [&] { calls.push_back("name"); });
  auto second = session.observe("status", [&] { calls.push_back("second"); });
  EXPECT_TRUE(calls.empty());  // nothing at registration

  session.announce("status");
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));

  calls.clear();
  first.release();
  { ObservationToken moved = std::move(second); }  // destroying the token ends it too
  session.announce("status");
  session.announce("name");
  EXPECT_EQ(calls, (std::vector<std::string>{"name"}));
  EXPECT_FALSE(first.isActive());
}

TEST(ObservableTest, TokenOutlivingItsObjectReleasesSafely) {
  // Declared outside the block so that it outlives the session; by the time of release the
  // registry is gone and its weak pointer no longer locks.
  ObservationToken token;
  {
    Session session;
    token = session.observe("status", [] {});
  }
  token.release();
}

TEST(ObservableTest, HandlerMayReleaseItsOwnTokenOrALaterOne) {
  Session session;
  struct Observer {
    ObservationToken token;
    int calls = 0;
  };
  // Both must exist before the first handler is registered, since it captures them by reference
  // and releases both tokens.
  Observer self, later;
  self.token = session.observe("status", [&] {
    ++self.calls;
    self.token.release();
    later.token.release();  // released before its turn in this same announcement
  });
  later.token = session.observe("status", [&] { ++later.calls; });

  session.announce("status");
  session.announce("status");
  EXPECT_EQ(self.calls, 1);
  EXPECT_EQ(later.calls, 0);
}

TEST(ObservableTest, ObservingAndReleasingWhileAnotherThreadAnnouncesIsSafe) {
  Session session;
  std::atomic<int> steady{0};
  auto steadyToken = session.observe("status", [&] { ++steady; });
  std::atomic<bool> stop{false};

  constexpr int kAnnouncements = 20000;
  std::thread announcer([&] {
    for (int i = 0; i < kAnnouncements; ++i) session.announce("status");
    stop = true;
  });
  std::vector<std::thread> churners;
  for (int t = 0; t < 3; ++t) {
    churners.emplace_back([&] {
      while (!stop) {
        // Held by value in the handlers, because a call already running on the announcing thread
        // may outlast the release and this loop pass.
        auto counter = std::make_shared<int>(0);
        auto released = session.observe("status", [counter] { ++*counter; });
        {
          auto destroyed = session.observe("status", [counter] { ++*counter; });
        }
        released.release();
      }
    });
  }
  announcer.join();
  for (auto& c : churners) c.join();
  // The count must be exact: registrations coming and going around the steady one may neither skip
  // it nor call it twice.
  EXPECT_EQ(steady.load(), kAnnouncements);
}

}  // namespace
}  // namespace kiv
