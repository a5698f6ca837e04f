/*
 * Checks how secret values are found and blanked out before a request or response is shown.
 * References among the variables yield the values to hide, masks_for_send adds Base64 credentials
 * and encoded spellings, and the redact functions replace those texts in the order of the list.
 * The order matters, since an earlier, shorter mask can break up a longer one. The tests also pin
 * what stays readable, such as names, short values and what the server sent.
 */
#include "core/prepare/masking.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/base64.hpp"

namespace halvero {
namespace {

using Secrets = std::vector<std::string>;

TEST(MaskingReference, OnlyALeadingSchemeCounts) {
  const std::pair<const char*, bool> cases[] = {
      {"secret://keychain/token", true},
      {" \t\u00A0secret://vault/a#b", true},
      {"secret://", true},
      {"Secret://keychain/x", false},
      {"x secret://keychain/x", false},
      {"secret:/keychain", false},
      {"", false},
  };
  for (const auto& [value, reference] : cases) EXPECT_EQ(is_secret_reference(value), reference) << value;
}

TEST(MaskingCollect, ResolvedValuesOfReferencesInNameOrder) {
  const Variables input{{"b", "secret://keychain/b"}, {"a", " secret://keychain/a"}, {"plain", "visible"},
                        {"short", "secret://keychain/s"}, {"gone", "secret://keychain/g"}};
  const Variables resolved{{"b", "bbb-value"}, {"a", "aaa"}, {"plain", "visible"}, {"short", "xy"}};
  // The input says which names are references, and the resolved set supplies their values. "plain"
  // isn't a reference, "gone" has no value and "xy" is under 3 bytes, so two values remain,
  // ordered by variable name and not by input order.
  EXPECT_EQ(collect_secret_values(input, resolved), (Secrets{"aaa", "bbb-value"}));
}

TEST(MaskingRedact, ExactTextsInListOrder) {
  struct Case {
    const char* text;
    Secrets secrets;
    const char* masked;
  };
  // Secrets under 3 bytes are ignored, as masking "ab" or "" would garble ordinary text. Each
  // secret is applied over the whole text in turn: with "s3cr3t" first, "-long" is left standing,
  // while the longer one first hides it all. Matches don't overlap, so seven letters "a" hold
  // "aaa" twice with one left over.
  const Case cases[] = {
      {"/abc/xabcx/", {"abc"}, "/********/x********x/"},
      {"/ab/?k=ab", {"ab", ""}, "/ab/?k=ab"},
      {"s3cr3t-long", {"s3cr3t", "s3cr3t-long"}, "********-long"},
      {"s3cr3t-long", {"s3cr3t-long", "s3cr3t"}, "********"},
      {"aaaa", {"aaa", "aa"}, "********a"},
      {"aaaaaaa", {"aaa"}, "****************a"},
      {"a secret here", {}, "a secret here"},
      // The Base64 form of a secret is not the secret's text.
      {"Authorization: Basic dXNlcjpodW50ZXIy", {"hunter2"}, "Authorization: Basic dXNlcjpodW50ZXIy"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_secrets(c.text, c.secrets), c.masked) << c.text;
}

TEST(MaskingRequest, ValuesOnlyNeverNamesOrOtherFields) {
  RequestSpec request;
  request.name = "tok-request";
  request.method = "POST";
  request.url = "https://h/tok/?t=tok";
  request.headers = {{"X-tok", "tok tok", true}, {"Off", "tok", false}};
  request.body = "{\"t\":\"tok\"}";
  request.description = "tok";
  request.preScript = "tok";
  // The kind and the field names contain the secret as well, to show that just the field values
  // are masked.
  request.auth = Auth{"tok-kind", {{"tok", "tok"}, {"other", "a-tok"}}};

  // Starting from a copy means the name, description and script, which also contain "tok", are
  // expected unchanged. The disabled header's value is still masked.
  RequestSpec expected = request;
  expected.url = "https://h/********/?t=********";
  expected.headers = {{"X-tok", "******** ********", true}, {"Off", "********", false}};
  expected.body = "{\"t\":\"********\"}";
  expected.auth = Auth{"tok-kind", {{"tok", "********"}, {"other", "a-********"}}};
  EXPECT_EQ(redact_resolved_request(request, {"tok"}), expected);
  EXPECT_EQ(redact_resolved_request(request, {}), request);
}

TEST(MaskingSend, CredentialsEncodedFromASecretAreMaskedInTheirBase64Form) {
  const std::string secret_b64 = encode_base64("ann:hunter2");
  const std::string public_b64 = encode_base64("bob:open");
  // Only the first pair has a known secret in its plain text, so only its Base64 form should
  // become a mask.
  const std::vector<EncodedCredential> encoded{{"ann:hunter2", secret_b64}, {"bob:open", public_b64}};
  const Secrets masks = masks_for_send({"hunter2", "xy"}, encoded);
  // Then the written forms of the Base64 text ("=" percent-encoded); the plain values come first.
  EXPECT_EQ(masks, with_written_forms({secret_b64, "hunter2", "xy"}));
  // The Base64 text leads the list, ahead of the plain secrets. "xy" is kept in it, though it is
  // too short to mask anything.
  EXPECT_EQ(Secrets(masks.begin(), masks.begin() + 3), (Secrets{secret_b64, "hunter2", "xy"}));
  // With no secrets, no credential counts as containing one, so nothing is masked.
  EXPECT_EQ(masks_for_send({}, encoded), Secrets{});

  RequestSpec request;
  request.url = "http://h/?p=hunter2";
  request.headers = {{"Authorization", "Basic " + secret_b64, true}, {"X-Other", "Basic " + public_b64, true}};
  // The secret credential is hidden behind its "Basic " prefix, while the public one stays
  // readable.
  const RequestSpec shown = redact_resolved_request(request, masks);
  EXPECT_EQ(shown.url, "http://h/?p=********");
  EXPECT_EQ(shown.headers,
            (std::vector<KeyValue>{{"Authorization", "Basic ********", true}, {"X-Other", "Basic " + public_b64, true}}));
}

TEST(MaskingSend, ResponseRendersOfTheRequestAreMaskedAndNothingElse) {
  ResponseData response;
  response.status = 200;
  // The server's own text repeats the secret here and below, and is expected to come through as
  // sent.
  response.statusText = "hunter2";
  response.headers = {{"X-Echo", "hunter2", true}};
  response.bodyText = "hunter2";
  response.rawResponseHead = "HTTP/1.1 200 hunter2\n";
  response.rawRequest = "GET /a?k=hunter2 HTTP/1.1\nHost: h\n";
  response.finalUrl = "http://h/b?k=hunter2";
  response.redirects = {{302, "http://h/b?k=hunter2"}, {301, "http://h/c"}};

  ResponseData expected = response;
  expected.rawRequest = "GET /a?k=******** HTTP/1.1\nHost: h\n";
  expected.finalUrl = "http://h/b?k=********";
  expected.redirects = {{302, "http://h/b?k=********"}, {301, "http://h/c"}};
  // Edits the response in place, which is why the expected copy is taken before this call.
  redact_response(response, {"hunter2"});
  EXPECT_EQ(response, expected);
}

TEST(MaskingSend, SecretsAreMaskedInTheFormsTheProgramWritesThem) {
  // A space, a quote and a two-byte character: each is written differently by at least one of the
  // encodings below.
  const std::string secret = "p w\"\xC3\xA9";  // p w"é
  const Secrets masks = with_written_forms({secret, "xy"});
  EXPECT_EQ(masks.front(), secret);
  // A value under 3 bytes brings no forms; every form is listed once.
  EXPECT_EQ(std::count(masks.begin(), masks.end(), "xy"), 1);
  for (const Secrets::value_type& form : masks) EXPECT_EQ(std::count(masks.begin(), masks.end(), form), 1) << form;

  // Where the URL serialiser, form encoding and GraphQL variables put such a secret.
  const std::pair<const char*, const char*> cases[] = {
      {"GET /a/p%20w%22%C3%A9 HTTP/1.1", "GET /a/******** HTTP/1.1"},
      {"http://h/?q=p%20w%22%C3%A9#p%20w%22%C3%A9", "http://h/?q=********#********"},
      {"http://u:p%20w%22%C3%A9@h/", "http://u:********@h/"},
      {"http://h/?v=p+w%22%C3%A9", "http://h/?v=********"},
      {"{\"v\":\"p w\\\"\xC3\xA9\"}", "{\"v\":\"********\"}"},
      {"http://h/?variables=%7B%22v%22%3A%22p+w%5C%22%C3%A9%22%7D", "http://h/?variables=%7B%22v%22%3A%22********%22%7D"},
  };
  // The space becomes "%20" in a URL but "+" in form encoding, and the quote becomes \" in JSON.
  // The last case stacks two encodings: JSON first gives \" and form encoding then turns that into
  // "%5C%22", so the combined form needs a mask of its own.
  for (const auto& [text, masked] : cases) EXPECT_EQ(redact_secrets(text, masks), masked) << text;
}

}  // namespace
}  // namespace halvero
