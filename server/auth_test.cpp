/*
 * Runs `BridgeAuth::check` over a table of requests, one row per rule, and checks the exact cookie
 * and policy texts it builds. Each row names its case, so a failing expectation reports which rule
 * broke.
 */
#include "server/auth.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// The two tokens differ only in their last character, so a match has to compare the whole value.
const std::string kToken(64, 'a');
const std::string kOther = std::string(63, 'a') + "b";

struct Case {
  const char* name;
  RequestFacts request;
  AuthVerdict expected;
};

// RequestFacts fields in order: method, target, host, cookie, origin, hasOrigin, websocketUpgrade.
TEST(BridgeAuth, DecidesEveryKindOfRequest) {
  const BridgeAuth auth(kToken, 4321);
  const std::string good = "tavrin_session=" + kToken;
  const std::string wrong = "tavrin_session=" + kOther;
  const std::string among = "theme=dark; tavrin_session=" + kToken + "; x=1";
  const std::string tokenUrl = "/?token=" + kToken;
  const std::string badTokenUrl = "/?token=" + kOther;
  // The cookie name carries an extra leading character, so a loose suffix match on the name would
  // wrongly accept it.
  const std::string otherName = "xtavrin_session=" + kToken;
  // The value is one character longer than the token, so comparing only a prefix would wrongly
  // accept it.
  const std::string longer = "tavrin_session=" + kToken + "0";

  const Case cases[] = {
      {"token url", {"GET", tokenUrl, "127.0.0.1:4321", "", "", false, false}, AuthVerdict::setCookie},
      {"token url on localhost", {"GET", tokenUrl, "localhost:4321", "", "", false, false}, AuthVerdict::setCookie},
      {"wrong token", {"GET", badTokenUrl, "127.0.0.1:4321", "", "", false, false}, AuthVerdict::refuse},
      {"wrong token with a good cookie", {"GET", badTokenUrl, "127.0.0.1:4321", good, "", false, false}, AuthVerdict::refuse},
      {"empty token", {"GET", "/?token=", "127.0.0.1:4321", "", "", false, false}, AuthVerdict::refuse},
      {"token url, foreign host", {"GET", tokenUrl, "evil.example:4321", "", "", false, false}, AuthVerdict::refuse},
      {"cookie", {"GET", "/assets/app.js", "127.0.0.1:4321", good, "", false, false}, AuthVerdict::allow},
      {"cookie among others", {"GET", "/", "localhost:4321", among, "", false, false}, AuthVerdict::allow},
      {"no cookie", {"GET", "/", "127.0.0.1:4321", "", "", false, false}, AuthVerdict::refuse},
      {"wrong cookie", {"GET", "/", "127.0.0.1:4321", wrong, "", false, false}, AuthVerdict::refuse},
      {"cookie of another name", {"GET", "/", "127.0.0.1:4321", otherName, "", false, false}, AuthVerdict::refuse},
      {"token in a cookie prefix", {"GET", "/", "127.0.0.1:4321", longer, "", false, false}, AuthVerdict::refuse},
      {"other port", {"GET", "/", "127.0.0.1:4322", good, "", false, false}, AuthVerdict::refuse},
      {"no port", {"GET", "/", "127.0.0.1", good, "", false, false}, AuthVerdict::refuse},
      {"foreign host", {"GET", "/", "evil.example", good, "", false, false}, AuthVerdict::refuse},
      {"rebinding name", {"GET", "/", "localhost.evil.example:4321", good, "", false, false}, AuthVerdict::refuse},
      {"no host", {"GET", "/", "", good, "", false, false}, AuthVerdict::refuse},
      {"upgrade", {"GET", "/rpc", "127.0.0.1:4321", good, "http://127.0.0.1:4321", true, true}, AuthVerdict::allow},
      {"upgrade from localhost", {"GET", "/rpc", "localhost:4321", good, "http://localhost:4321", true, true}, AuthVerdict::allow},
      {"upgrade without origin", {"GET", "/rpc", "127.0.0.1:4321", good, "", false, true}, AuthVerdict::refuse},
      {"upgrade, foreign origin", {"GET", "/rpc", "127.0.0.1:4321", good, "http://evil.example", true, true}, AuthVerdict::refuse},
      {"upgrade, other local port", {"GET", "/rpc", "127.0.0.1:4321", good, "http://127.0.0.1:8080", true, true}, AuthVerdict::refuse},
      {"upgrade, https origin", {"GET", "/rpc", "127.0.0.1:4321", good, "https://127.0.0.1:4321", true, true}, AuthVerdict::refuse},
      {"upgrade without cookie", {"GET", "/rpc", "127.0.0.1:4321", "", "http://127.0.0.1:4321", true, true}, AuthVerdict::refuse},
      {"upgrade with the token url", {"GET", tokenUrl, "127.0.0.1:4321", "", "http://127.0.0.1:4321", true, true}, AuthVerdict::refuse},
      {"upload", {"POST", "/upload?name=a.png", "127.0.0.1:4321", good, "http://127.0.0.1:4321", true, false}, AuthVerdict::allow},
      {"upload, no origin", {"POST", "/upload?name=a.png", "127.0.0.1:4321", good, "", false, false}, AuthVerdict::allow},
      {"upload from another local page", {"POST", "/upload?name=a.png", "127.0.0.1:4321", good, "http://127.0.0.1:8080", true, false}, AuthVerdict::refuse},
      {"upload without cookie", {"POST", "/upload?name=a.png", "127.0.0.1:4321", "", "", false, false}, AuthVerdict::refuse},
      {"token url by POST", {"POST", tokenUrl, "127.0.0.1:4321", "", "", false, false}, AuthVerdict::refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(auth.check(c.request), c.expected) << c.name;
  }
}

// The policy text is compared in full, so any change to a directive must be matched here.
TEST(BridgeAuth, CookieAndPolicyTexts) {
  const BridgeAuth auth(kToken, 4321);
  EXPECT_EQ(auth.sessionCookie(),
            "tavrin_session=" + kToken + "; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_EQ(auth.contentSecurityPolicy(),
            "default-src 'self'; script-src 'self'; connect-src 'self' ws://127.0.0.1:4321 "
            "ws://localhost:4321; img-src 'self' data: blob: https:; media-src 'self' data: "
            "blob: https:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
}

}  // namespace
}  // namespace tavrin
