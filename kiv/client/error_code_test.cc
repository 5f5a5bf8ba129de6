/*
 * Pins down the contents, equality and descriptions of the library's errors. Tables of cases run
 * through the two makers and then through kivErrorDescription, and a hand-made error of another
 * domain shows that the domain counts as much as the number.
 */
#include "kiv/client/error_code.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace kiv {
namespace {

TEST(ErrorCodeTest, ErrorsCarryTheDomainAndCodeOnlyAndDescribeTheLibrarysCodes) {
  struct Case {
    KivErrorCode code;
    int64_t number;
  } cases[] = {
      {KivErrorCode::unauthorized, 400100},      {KivErrorCode::sessionRejected, 400312},
      {KivErrorCode::noAcknowledgement, 500000}, {KivErrorCode::invalidInput, 800110},
      {KivErrorCode::invalidResponse, 800130},   {KivErrorCode::authenticationInProgress, 800170},
      {KivErrorCode::noConnection, 800210},
  };
  // Holds copies of the texts; a text shared by two codes would collapse into one entry and make
  // the final size too small.
  std::set<std::string> descriptions;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    Error e = kivErrorWithCode(c.code);
    EXPECT_EQ(e.domain, "Kiv");
    EXPECT_EQ(e.code, c.number);
    EXPECT_TRUE(e.userInfo.is_null());
    // The two comparisons use different overloads: the first looks at the bare number, the next
    // one at the domain as well.
    EXPECT_TRUE(e.code == c.code);
    EXPECT_TRUE(e == c.code);
    EXPECT_FALSE(kivErrorDescription(e).empty());
    descriptions.emplace(kivErrorDescription(e));
  }
  EXPECT_EQ(descriptions.size(), std::size(cases));  // each code says something of its own

  Error zero = kivErrorWithCode(0);
  EXPECT_EQ(zero, (Error{"Kiv", 0, nullptr}));
  EXPECT_FALSE(kivErrorDescription(zero).empty());
  EXPECT_NE(kivErrorWithCode(401), kivErrorWithCode(400));
}

TEST(ErrorCodeTest, ServiceErrorsKeepTheServicesMessageAndCommonCodesHaveTexts) {
  // The 403 rows vary only the answer: a usable message, none, an empty one, a nested object and a
  // non-object. Only the first may reach the error's information.
  struct Case {
    int64_t code;
    nlohmann::json answer;
    nlohmann::json info;      // what the error carries
    bool describedByMessage;  // kivErrorDescription gives the message
    bool described;           // kivErrorDescription gives anything
  } cases[] = {
      {403,
       {{"status", "error"}, {"code", 403}, {"message", "not a member"}},
       {{"message", "not a member"}},
       true,
       true},
      {403, {{"code", 403}}, nullptr, false, true},
      {403, {{"message", ""}}, nullptr, false, true},
      {403, {{"message", {{"text", "nested"}}}}, nullptr, false, true},
      {403, "not an object", nullptr, false, true},
      {404, nullptr, nullptr, false, true},
      {500, nullptr, nullptr, false, true},
      {400312, nullptr, nullptr, false, true},
      {418, nullptr, nullptr, false, false},  // a code the library knows nothing of
      {418, {{"message", "short and stout"}}, {{"message", "short and stout"}}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    Error e = kivServiceErrorWithCode(c.code, c.answer);
    EXPECT_EQ(e, (Error{"Kiv", c.code, c.info}));
    if (c.describedByMessage) {
      // info is indexed only in this branch: on a const JSON value, operator[] needs the key to be
      // present, and the other rows hold null.
      EXPECT_EQ(kivErrorDescription(e), c.info["message"].get<std::string>());
    } else {
      // Without a message the text must equal that of a bare error with the same code. For 418
      // both are empty, so this check alone would not show whether a text exists; the next one
      // does.
      EXPECT_EQ(kivErrorDescription(e), kivErrorDescription(kivErrorWithCode(c.code)));
    }
    EXPECT_EQ(kivErrorDescription(e).empty(), !c.described);
  }
}

TEST(ErrorCodeTest, AnotherDomainsEqualNumberIsNotTheLibrarysCode) {
  // The number equals noConnection and a message is present, so only the domain can keep this
  // error from matching or being described.
  Error foreign{"sqlite", 800210, nlohmann::json{{"message", "busy"}}};
  EXPECT_TRUE(foreign.code == KivErrorCode::noConnection);  // the number alone
  EXPECT_FALSE(foreign == KivErrorCode::noConnection);
  EXPECT_TRUE(kivErrorDescription(foreign).empty());
  EXPECT_EQ(foreign.userInfo.json()["message"], "busy");
  EXPECT_NE(foreign, (Error{"sqlite", 800210, nullptr}));
  EXPECT_EQ(foreign, (Error{"sqlite", 800210, nlohmann::json{{"message", "busy"}}}));
  // A default-constructed JSON value is null, so both spellings of "no information" compare equal.
  EXPECT_EQ((Error{"sqlite", 1, nlohmann::json()}), (Error{"sqlite", 1, nullptr}));
}

}  // namespace
}  // namespace kiv
