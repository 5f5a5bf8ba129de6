#ifndef KIV_TESTS_SUPPORT_DEV_SERVICE_FIXTURE_H_
#define KIV_TESTS_SUPPORT_DEV_SERVICE_FIXTURE_H_

#include <gtest/gtest.h>

#include "tests/support/dev_service.h"

namespace kiv::testing {

// One development service for the tests of a suite, reset before each test.
class DevServiceFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = DevService::startOrAbort().release();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(service_, nullptr);
    service_->reset();
  }

  static inline DevService* service_ = nullptr;
};

}  // namespace kiv::testing

#endif  // KIV_TESTS_SUPPORT_DEV_SERVICE_FIXTURE_H_
