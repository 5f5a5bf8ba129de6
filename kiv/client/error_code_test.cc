#include "kiv/client/error_code.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(ErrorCodeTest, ErrorsCarryTheDomainAndCodeOnly) {
  struct Case {
    KivErrorCode code;
    int64_t number;
  } cases[] = {
      {KivErrorCode::unauthorized, 400100},      {KivErrorCode::sessionRejected, 400312},
      {KivErrorCode::noAcknowledgement, 500000}, {KivErrorCode::invalidInput, 800110},
      {KivErrorCode::invalidResponse, 800130},   {KivErrorCode::authenticationInProgress, 800170},
      {KivErrorCode::noConnection, 800210},
  };
  for (const auto& c : cases) {
    Error e = kivErrorWithCode(c.code);
    EXPECT_EQ(e.domain, "Kiv");
    EXPECT_EQ(e.code, c.number);
    EXPECT_TRUE(e.userInfo.is_null());
  }
  Error zero = kivErrorWithCode(0);
  EXPECT_EQ(zero, (Error{"Kiv", 0, nullptr}));
  EXPECT_NE(kivErrorWithCode(401), kivErrorWithCode(400));
}

}  // namespace
}  // namespace kiv
