/*
 * Signs requests with AWS Signature Version 4 and checks the resulting headers, and checks the
 * timestamp format that signing uses. The credentials carry a fixed time, so a signature depends
 * only on the inputs and can be compared with a published value or with another signature. One
 * example pins the exact result, and the table of request pairs then shows which differences
 * signing must smooth over. sign_aws_v4 changes the request it is given, so the tests read the
 * outcome from its headers.
 */
#include "core/prepare/aws_signature.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/prepare/hashes.hpp"

namespace halvero {
namespace {

using namespace std::chrono;

// Only the service varies between tests. The time is the last member, and its first eight digits
// reappear in the credential scope as 20150830.
AwsCredentials example_credentials(std::string service = "service") {
  return AwsCredentials{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", std::move(service),
                        std::nullopt, "20150830T123600Z"};
}

RequestSpec request_for(std::string url, std::vector<KeyValue> headers = {}) {
  RequestSpec request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers = std::move(headers);
  return request;
}

// Names come in stored order with their case kept, and disabled headers are included, so a
// leftover copy of a replaced header would show up.
std::vector<std::string> header_names(const RequestSpec& request) {
  std::vector<std::string> names;
  for (const KeyValue& header : request.headers) names.push_back(header.name);
  return names;
}

// The name must match exactly, case included, and the first match wins. The result refers into
// `request`, which therefore has to outlive it.
const std::string& header_value(const RequestSpec& request, std::string_view name) {
  for (const KeyValue& header : request.headers) {
    if (header.name == name) return header.value;
  }
  // Static because the function returns a reference, which a local string would leave dangling.
  static const std::string none = "<absent>";
  return none;
}

TEST(AmzDate, UtcSecondsAndTheEpochFloor) {
  // Fractions of a second are cut off, not rounded: 5.9 seconds gives 05. A time before 1970 gives
  // the start of the epoch, as the last line shows with a date one day earlier.
  EXPECT_EQ(amz_date(sys_days{2015y / August / 30} + 12h + 36min + 5s + 900ms), "20150830T123605Z");
  EXPECT_EQ(amz_date(sys_days{2024y / February / 29} + 23h + 59min + 59s), "20240229T235959Z");
  EXPECT_EQ(amz_date(sys_days{1969y / December / 31}), "19700101T000000Z");
}

// The "get-vanilla" case of AWS's published SigV4 test suite.
TEST(AwsSignature, PublishedVanillaExample) {
  RequestSpec request = request_for("https://example.amazonaws.com/");
  ASSERT_TRUE(sign_aws_v4(request, "", example_credentials()));
  EXPECT_EQ(header_value(request, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
            "SignedHeaders=host;x-amz-date, "
            "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
}

TEST(AwsSignature, HeadersEndInOrderAndReplaceEarlierCopies) {
  // The old Authorization is disabled and written in capitals, and the old date has a different
  // case from the new one. Both must still be replaced, or the request would carry two copies.
  RequestSpec request = request_for("https://example.amazonaws.com/",
                                    {{"AUTHORIZATION", "old", false}, {"X-Amz-Date", "old"}, {"Accept", "*/*"}});
  AwsCredentials credentials = example_credentials("s3");
  credentials.session_token = "token";
  ASSERT_TRUE(sign_aws_v4(request, "body", credentials));
  // Signing again must replace the headers added the first time; otherwise the list below would
  // hold each of them twice.
  ASSERT_TRUE(sign_aws_v4(request, "body", credentials));
  EXPECT_EQ(header_names(request), (std::vector<std::string>{"Accept", "x-amz-date", "x-amz-content-sha256",
                                                             "x-amz-security-token", "Authorization"}));
  EXPECT_EQ(header_value(request, "x-amz-content-sha256"), lower_hex(sha256_digest("body")));
  // The signed names are lower case and sorted, and include the caller's own Accept header. The
  // comma that ends the searched text makes sure no further name follows.
  EXPECT_NE(header_value(request, "Authorization").find(
                "SignedHeaders=accept;host;x-amz-content-sha256;x-amz-date;x-amz-security-token,"),
            std::string::npos);

  // The service name is compared exactly: "s3" gets the content hash header, "S3" does not.
  RequestSpec upper = request_for("https://example.amazonaws.com/");
  ASSERT_TRUE(sign_aws_v4(upper, "", example_credentials("S3")));
  EXPECT_EQ(header_value(upper, "x-amz-content-sha256"), "<absent>");
}

// Requests that differ only where signing must normalise get the same signature; requests that
// differ where it must not get different ones.
TEST(AwsSignature, NormalisedPartsSignAlike) {
  // Takes the request by value, so signing leaves the table's copy alone. The text is cut at the
  // list of signed headers, so two requests match only when both that list and the signature are
  // equal.
  auto signature_of = [](RequestSpec request, std::string service = "service") {
    EXPECT_TRUE(sign_aws_v4(request, "", example_credentials(std::move(service))));
    const std::string& value = header_value(request, "Authorization");
    return value.substr(value.find("SignedHeaders="));
  };
  struct Case {
    const char* what;
    RequestSpec a;
    RequestSpec b;
    bool same;
  };
  // Query pairs are sorted by name and then by value, so a=0 goes before a=1. Port 443 is the
  // https default and drops out of the host, while 8443 stays and changes the signature. Runs of
  // spaces in a header shrink to one and the ends are trimmed; repeated headers join as "1,2" in
  // their order. An enabled Host header takes the place of the URL's host, a disabled one does
  // not.
  const Case cases[] = {
      {"query order", request_for("https://h.example/?b=2&a=1&a=0"), request_for("https://h.example/?a=0&a=1&b=2"), true},
      {"plus in a query", request_for("https://h.example/?q=a+b"), request_for("https://h.example/?q=a%20b"), true},
      {"bare flag", request_for("https://h.example/?flag"), request_for("https://h.example/?flag="), true},
      {"empty pieces", request_for("https://h.example/?a=1&&b=2"), request_for("https://h.example/?a=1&b=2"), true},
      {"default port", request_for("https://h.example:443/"), request_for("https://h.example/"), true},
      {"other port", request_for("https://h.example:8443/"), request_for("https://h.example/"), false},
      {"empty segments", request_for("https://h.example/a//b/"), request_for("https://h.example/a/b/"), true},
      {"header spaces", request_for("https://h.example/", {{"X-Test", "  a   b  "}}),
       request_for("https://h.example/", {{"x-test", "a b"}}), true},
      {"repeated header", request_for("https://h.example/", {{"X-Test", "1"}, {"x-test", "2"}}),
       request_for("https://h.example/", {{"x-test", "1,2"}}), true},
      {"disabled header", request_for("https://h.example/", {{"X-Test", "1", false}}), request_for("https://h.example/"),
       true},
      {"unsigned headers", request_for("https://h.example/", {{"User-Agent", "u"}, {"Content-Length", "0"}}),
       request_for("https://h.example/"), true},
      {"Host header is the host", request_for("https://h.example/", {{"Host", "other.example"}}),
       request_for("https://other.example/"), true},
      {"Host header disabled", request_for("https://h.example/", {{"Host", "other.example", false}}),
       request_for("https://h.example/"), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(signature_of(c.a) == signature_of(c.b), c.same) << c.what;
  }
}

TEST(AwsSignature, BadUrlChangesNothing) {
  // The URL has to be checked before any header is touched: the Authorization header already
  // present must still be there after the failure, with no date header added.
  RequestSpec request = request_for("no-scheme/path", {{"Authorization", "kept"}});
  const auto signed_request = sign_aws_v4(request, "", example_credentials());
  ASSERT_FALSE(signed_request);
  EXPECT_EQ(signed_request.error().text(), "AWS auth: bad URL: relative URL without a base");
  EXPECT_EQ(header_names(request), std::vector<std::string>{"Authorization"});
}

}  // namespace
}  // namespace halvero
