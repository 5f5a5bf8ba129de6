#ifndef KIV_TESTS_SUPPORT_USER_CLIENT_FIXTURE_H_
#define KIV_TESTS_SUPPORT_USER_CLIENT_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>

#include "kiv/user/user_repository.h"
#include "tests/support/dev_service_fixture.h"
#include "tests/support/test_client.h"

namespace kiv::testing {

// The suite's development service (DevServiceFixture) and, for each test, a client of
// the user "me" with a user repository on it. A derived fixture releases what it made
// from them in its own TearDown before it calls this one.
class UserClientFixture : public DevServiceFixture {
 protected:
  void SetUp() override {
    DevServiceFixture::SetUp();
    repository_.reset();  // a test that runs SetUp again: the old client goes first, whole
    test_ = makeTestClient(*service_, "me");
    ASSERT_TRUE(test_);
    repository_ = KivUserRepository::initWithClient(test_->client());
  }
  void TearDown() override {
    repository_.reset();
    test_.reset();
  }

  std::unique_ptr<TestClient> test_;
  std::shared_ptr<KivUserRepository> repository_;
};

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_USER_CLIENT_FIXTURE_H_
