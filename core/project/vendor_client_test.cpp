/*
 * Checks the signing helpers against fixed digests, runs readVendorAnswer through a table of
 * status and body pairs, and sends real signed requests to a simulated vendor service to see both
 * a good key and a wrong one.
 */
#include "core/project/vendor_client.h"

#include <gtest/gtest.h>

#include "core/base/build_settings.h"
#include "core/base/error.h"
#include "tools/sim/vendor_service.h"

namespace tavrin {
namespace {

TEST(VendorClientTest, SignatureIsTheMd5OfTimeNonceAndKey) {
  // md5("1700000000abc" + "0123456789abcdef0123456789abcdef")
  EXPECT_EQ(VendorClient::sign(1700000000, "abc", "0123456789abcdef0123456789abcdef"),
            "8986efab3947f34338552b8a91a25c70");
  EXPECT_EQ(VendorClient::sign(0, "", ""), "cfcd208495d565ef66e7dff9f98764da");  // md5("0")
  // The nonce is checked for its length of 26 and for using base-36 digits only.
  const auto nonce = VendorClient::makeNonce();
  EXPECT_EQ(nonce.size(), 26u);
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
}

TEST(VendorClientTest, AnswersAreReadInTheServicesOrderOfRules) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: success
  };
  // Each row gives the exact error text; an empty error means the answer must parse without
  // throwing.
  const std::vector<Case> cases = {
      {401, R"({"code":200})", "Unauthorized"},
      {502, "<html>bad gateway</html>", "Request failed with status 502: <html>bad gateway</html>..."},
      {200, "   ", ""},
      {200, "not json at all, really not json at all, really not json", "Invalid JSON response: not json at all, really not json at all, really no..."},
      {200, R"({"code":500,"message":"服务维护中"})", "服务维护中"},
      {200, R"({"code":500})", "API Error: Code 500"},
      {200, R"({"code":0,"data":[]})", ""},
      {201, R"({"code":201})", ""},
      {404, R"({"message":"没有找到"})", "没有找到"},
      {404, R"({})", "Request failed with status 404"},
      {422, R"({"message":"参数错误","errors":{"a":["必填"],"b":["太长","太短"]}})", "参数错误: 必填, 太长, 太短"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    if (c.error.empty()) {
      EXPECT_NO_THROW(readVendorAnswer(c.status, c.body));
    } else {
      try {
        readVendorAnswer(c.status, c.body);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }
}

// The simulated service checks each signature itself, so a good key gets the crash report stored
// and a wrong key is counted as refused.
TEST(VendorClientTest, SignedRequestsReachTheServiceAndWrongKeysAreRefused) {
  sim::VendorSim vendor;
  vendor.start();
  VendorClient client(vendor.baseUrl(), build::vendorSigningKey());
  client.request("/client/crash-report", "POST", {{"text", "Timestamp: x\n"}});
  ASSERT_EQ(vendor.crashReports().size(), 1u);
  EXPECT_EQ(vendor.crashReports()[0], "Timestamp: x\n");

  // A wrong key of the right length still fails: the service refuses it once, and the client
  // throws Error.
  VendorClient wrongKey(vendor.baseUrl(), std::string(32, 'x'));
  EXPECT_THROW(wrongKey.request("/client/crash-report", "POST", {{"text", "t"}}), Error);
  EXPECT_EQ(vendor.refusedSignatures(), 1);
  vendor.stop();
}

}  // namespace
}  // namespace tavrin
