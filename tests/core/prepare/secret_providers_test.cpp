#include "core/prepare/secret_providers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/base64.hpp"
#include "tests/core/prepare/fake_secret_host.hpp"
#include "tests/core/run_task.hpp"

namespace halvero {
namespace {

using test::answering;
using test::FakeSecretHost;
using test::ToolRun;

Result<std::string> resolve(const std::string& reference, FakeSecretHost& host) {
  // A runtime of its own per call: one that outlived main would keep OpenSSL's per-thread
  // state past OpenSSL's own clean-up at exit.
  Runtime runtime(1, 1);
  // Waits for the result, so the lambda may capture the reference and the host by reference.
  return test::run_task(runtime, [&]() -> Task<Result<std::string>> {
    co_return co_await resolve_secret_ref(reference, host);
  });
}

// Names are compared with their exact case and the first match wins. The marker for a missing
// header differs from "", which matters where an empty token is sent.
std::string header(const RequestSpec& request, std::string_view name) {
  for (const KeyValue& h : request.headers) {
    if (h.name == name) return h.value;
  }
  return "<absent>";
}

// One string for both outcomes, so a mismatch shows the secret or the message that came instead.
std::string failure(const Result<std::string>& result) { return result ? "<ok " + *result + ">" : result.error(); }

TEST(SecretRef, ShapeOfTheReference) {
  // Spaces around the reference are tolerated, but messages quote it as written. The scheme and
  // the provider name are both case-sensitive.
  const std::pair<const char*, const char*> cases[] = {
      {"secret://keychain", "\"secret://keychain\" names no secret"},
      {"  secret://  ", "\"  secret://  \" names no secret"},
      {"Secret://keychain/x", "\"Secret://keychain/x\" isn't a secret:// reference"},
      {"secret://Keychain/x", "Unknown secret provider \"Keychain\" (keychain, vault, aws, op, azure, gcp)"},
  };
  for (const auto& [reference, message] : cases) {
    // A new host per case, so the check for recorded calls speaks for this reference alone.
    FakeSecretHost host;
    EXPECT_EQ(failure(resolve(reference, host)), message) << reference;
    EXPECT_TRUE(host.touched_nothing());
  }
}

TEST(SecretRef, KeychainAndOp) {
  FakeSecretHost host;
  host.keychain = {{"team/api", "k-1"}, {"", "empty-name"}};
  host.tools = {{"op", Result<std::string>("op-secret")}};
  // Everything after the provider's slash is the name, further slashes included.
  EXPECT_EQ(failure(resolve("secret://keychain/team/api", host)), "<ok k-1>");
  EXPECT_EQ(failure(resolve("secret://keychain/", host)), "<ok empty-name>");
  EXPECT_EQ(failure(resolve("secret://keychain/db", host)),
            "The keychain has no Halvero secret named \"db\". Set it in the environment editor.");
  EXPECT_EQ(host.keychain_reads, (std::vector<std::string>{"team/api", "", "db"}));

  EXPECT_EQ(failure(resolve("secret://op/Private/My Login/password", host)), "<ok op-secret>");
  // The rest of the reference travels as one argument, so the space in "My Login" needs no
  // quoting.
  EXPECT_EQ(host.runs, (std::vector<ToolRun>{{"op", {"read", "op://Private/My Login/password"}}}));

  host.keychain_failure = "The keychain refused: The desktop keychain is locked";
  // The entry is still in the table, so this shows that a keychain failure is passed on word for
  // word and not reported as a missing secret.
  EXPECT_EQ(failure(resolve("secret://keychain/team/api", host)), "The keychain refused: The desktop keychain is locked");
  host.tools.clear();
  EXPECT_EQ(failure(resolve("secret://op/x/y/z", host)), "`op` isn't installed or isn't on the PATH");
}

TEST(SecretRef, VaultRequestAndAnswers) {
  FakeSecretHost host;
  // The address ends in two slashes and the token has spaces around it: the slashes are dropped
  // from the URL, while a token from the environment is sent as it is.
  host.env = {{"VAULT_ADDR", "https://vault.test:8200//"}, {"VAULT_TOKEN", " t-1 "}, {"VAULT_NAMESPACE", "team"}};
  host.fetch = answering(200, R"({"data":{"data":{"password":"x","port":5432},"metadata":{}}})");
  // An inner "data" object holds the fields, as in key/value version 2. The number 5432 comes back
  // as text.
  EXPECT_EQ(failure(resolve("secret://vault//secret/data/app#password", host)), "<ok x>");
  EXPECT_EQ(failure(resolve("secret://vault/secret/data/app#port", host)), "<ok 5432>");
  ASSERT_EQ(host.requests.size(), 2u);
  // This refers into the host's vector, so it is good only until the next request is added.
  const RequestSpec& sent = host.requests[0];
  EXPECT_EQ(sent.method, "GET");
  // The doubled slash before "secret" in the reference and the ones ending the address each come
  // down to one.
  EXPECT_EQ(sent.url, "https://vault.test:8200/v1/secret/data/app");
  EXPECT_EQ(sent.headers, (std::vector<KeyValue>{{"X-Vault-Token", " t-1 ", true}, {"X-Vault-Namespace", "team", true}}));

  // The inner "data" is used only if it is an object. When it is the text "text", the outer object
  // holds the fields, so "password" gives "top", or is reported missing if it isn't there.
  const std::pair<std::string, std::string> answers[] = {
      {R"({"data":{"password":"v1"}})", "<ok v1>"},  // key/value version 1
      {R"({"data":{"data":"text","password":"top"}})", "<ok top>"},
      {R"({"data":{"data":"text"}})", "The Vault secret /secret/data/app has no field \"password\""},
      {R"({"errors":[]})", "Vault's answer has no data"},
      {"<html>", "Vault's answer isn't JSON"},
  };
  for (const auto& [body, expected] : answers) {
    host.fetch = answering(200, body);
    EXPECT_EQ(failure(resolve("secret://vault//secret/data/app#password", host)), expected) << body;
  }
  // The message has the status and the path but not Vault's own error text.
  host.fetch = answering(403, R"({"errors":["permission denied"]})");
  EXPECT_EQ(failure(resolve("secret://vault//secret/data/app#password", host)),
            "Vault answered HTTP 403 for /secret/data/app");
  // A request that got no answer keeps its own message, with nothing about Vault added.
  host.fetch = [](const RequestSpec&) { return Result<FetchResult>(fail("ETIMEDOUT: The request timed out")); };
  EXPECT_EQ(failure(resolve("secret://vault/a#b", host)), "ETIMEDOUT: The request timed out");
}

TEST(SecretRef, VaultSettingsInOrder) {
  FakeSecretHost host;
  // The host has no settings at all here, so the missing field is reported before the missing
  // address.
  EXPECT_EQ(failure(resolve("secret://vault/secret/data/app", host)),
            "Vault references look like secret://vault/<path>#<field>");
  EXPECT_EQ(failure(resolve("secret://vault/secret/data/app#f", host)), "Set VAULT_ADDR to your Vault server's address");
  // The empty token counts as unset and there is no token file yet, so both sources are exhausted.
  host.env = {{"VAULT_ADDR", "http://v"}, {"VAULT_TOKEN", ""}};
  EXPECT_EQ(failure(resolve("secret://vault/a#f", host)), "No Vault token: set VAULT_TOKEN or run `vault login`");
  EXPECT_TRUE(host.touched_nothing());

  // An empty VAULT_TOKEN falls back to the token file; a blank file still sends an empty token.
  host.home_files = {{".vault-token", "  \n"}};
  host.fetch = answering(200, R"({"data":{"f":"v"}})");
  EXPECT_EQ(failure(resolve("secret://vault/a#f", host)), "<ok v>");
  // The file's text is trimmed, unlike the variable's, so a blank file becomes an empty header
  // value and not a missing token.
  EXPECT_EQ(header(host.requests.back(), "X-Vault-Token"), "");
  host.home_files = {{".vault-token", " s.file-token\n"}};
  EXPECT_EQ(failure(resolve("secret://vault/a#f", host)), "<ok v>");
  EXPECT_EQ(header(host.requests.back(), "X-Vault-Token"), "s.file-token");
}

TEST(SecretRef, AwsRequestIsSignedForTheRegion) {
  FakeSecretHost host;
  // The region set here differs from the one in the ARN below, to show which of them wins.
  host.env = {{"AWS_REGION", "us-east-1"}, {"AWS_ACCESS_KEY_ID", "AKIDTEST"}, {"AWS_SECRET_ACCESS_KEY", "sk"},
              {"AWS_SESSION_TOKEN", "session-1"}};
  host.fetch = answering(200, R"({"SecretString":"{\"user\":\"ann\",\"port\":5432}"})");
  // The ARN's own region decides the host and the signing scope. The "#port" part is cut off
  // before the id is sent and then picks a field from the JSON text in SecretString.
  EXPECT_EQ(failure(resolve("secret://aws/arn:aws:secretsmanager:eu-west-1:123:secret:db#port", host)), "<ok 5432>");
  ASSERT_EQ(host.requests.size(), 1u);
  const RequestSpec& sent = host.requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://secretsmanager.eu-west-1.amazonaws.com/");
  EXPECT_EQ(sent.body, R"({"SecretId":"arn:aws:secretsmanager:eu-west-1:123:secret:db"})");
  std::vector<std::string> names;
  for (const KeyValue& h : sent.headers) names.push_back(h.name);
  // The session token is among the headers because AWS_SESSION_TOKEN is set. Here they stand in
  // sending order, whereas the signature lists them sorted and in lower case.
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "X-Amz-Target", "x-amz-date", "x-amz-security-token",
                                             "Authorization"}));
  EXPECT_EQ(header(sent, "Content-Type"), "application/x-amz-json-1.1");
  EXPECT_EQ(header(sent, "X-Amz-Target"), "secretsmanager.GetSecretValue");
  EXPECT_EQ(header(sent, "x-amz-security-token"), "session-1");
  // The day is taken from the request itself, so the expected scope doesn't depend on when the
  // test runs.
  const std::string date = header(sent, "x-amz-date").substr(0, 8);
  // The check stops before the signature value, which changes with the time of signing.
  EXPECT_TRUE(header(sent, "Authorization")
                  .starts_with("AWS4-HMAC-SHA256 Credential=AKIDTEST/" + date + "/eu-west-1/secretsmanager/aws4_request, "
                               "SignedHeaders=content-type;host;x-amz-date;x-amz-security-token;x-amz-target, "))
      << header(sent, "Authorization");

  // A plain name has no region in it, so AWS_REGION is used.
  EXPECT_EQ(failure(resolve("secret://aws/db#user", host)), "<ok ann>");
  EXPECT_EQ(host.requests.back().url, "https://secretsmanager.us-east-1.amazonaws.com/");
  // Without a field the whole SecretString comes back unparsed.
  EXPECT_EQ(failure(resolve("secret://aws/db", host)), "<ok {\"user\":\"ann\",\"port\":5432}>");
}

TEST(SecretRef, AwsCredentialsFileAsAWhole) {
  FakeSecretHost host;
  // A key id without its secret key does not count: the file is used, with its session token.
  host.env = {{"AWS_DEFAULT_REGION", "eu-central-1"}, {"AWS_ACCESS_KEY_ID", "ENVKEY"}, {"AWS_PROFILE", "work"}};
  // The profile mixes CRLF line ends, spaces inside the brackets and around "=", and a line with
  // no "=", which is skipped.
  host.home_files = {{".aws/credentials",
                      "[default]\r\naws_access_key_id = DEFAULTKEY\r\n[ work ]\r\naws_access_key_id=WORKKEY\r\n"
                      " aws_secret_access_key = ws \r\naws_session_token = wt\r\nno equals here\r\n"}};
  host.fetch = answering(200, R"({"SecretString":"s"})");
  EXPECT_EQ(failure(resolve("secret://aws/db", host)), "<ok s>");
  // ENVKEY must not be paired with the file's secret key: the id, secret key and session token all
  // come from the "work" profile.
  EXPECT_TRUE(header(host.requests.back(), "Authorization").find("Credential=WORKKEY/") != std::string::npos);
  EXPECT_EQ(header(host.requests.back(), "x-amz-security-token"), "wt");

  // Without AWS_PROFILE the "default" profile is read. It has a key id but no secret key, so it
  // counts as having none.
  host.env.erase("AWS_PROFILE");
  EXPECT_EQ(failure(resolve("secret://aws/db", host)),
            "The AWS profile \"default\" in ~/.aws/credentials has no access keys");
  host.home_files.clear();
  EXPECT_EQ(failure(resolve("secret://aws/db", host)),
            "No AWS credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or configure ~/.aws/credentials");
  // Region and credentials are now both missing, and the region is reported first.
  host.env.clear();
  EXPECT_EQ(failure(resolve("secret://aws/db", host)), "Set AWS_REGION (or use the secret's full ARN)");
  // A section ends at the next header, and a repeated key keeps its last value, so k is "2".
  EXPECT_EQ(aws_credentials_profile("k=outside\n[p]\nk = 1\nk = 2\n[q]\nk=3", "p"),
            (std::map<std::string, std::string>{{"k", "2"}}));
  // An empty profile name selects the lines before the first header.
  EXPECT_EQ(aws_credentials_profile("k=outside\n[p]\nk=1", ""), (std::map<std::string, std::string>{{"k", "outside"}}));
}

TEST(SecretRef, AwsAnswers) {
  FakeSecretHost host;
  host.env = {{"AWS_REGION", "eu-west-1"}, {"AWS_ACCESS_KEY_ID", "A"}, {"AWS_SECRET_ACCESS_KEY", "S"}};
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string reference;
    std::string expected;
  };
  // For errors, "message" is preferred to "Message", and an empty one adds nothing after the
  // status. A field that is null is still present, so it gives the text "null" and not the
  // missing-field message.
  const Case cases[] = {
      {400, R"({"__type":"AccessDenied","Message":"Access denied"})", "secret://aws/db",
       "AWS Secrets Manager answered HTTP 400: Access denied"},
      {400, R"({"message":"lower","Message":"upper"})", "secret://aws/db", "AWS Secrets Manager answered HTTP 400: lower"},
      {400, R"({"message":""})", "secret://aws/db", "AWS Secrets Manager answered HTTP 400"},
      {500, "not json", "secret://aws/db", "AWS Secrets Manager answered HTTP 500"},
      {200, R"({"SecretBinary":"AAEC"})", "secret://aws/db",
       "The AWS secret has no SecretString (binary secrets aren't supported)"},
      {200, R"({"SecretString":"plain"})", "secret://aws/db#f", "The AWS secret isn't JSON, so it has no fields"},
      {200, R"({"SecretString":"{\"a\":1}"})", "secret://aws/db#f", "The AWS secret db has no field \"f\""},
      {200, R"({"SecretString":"{\"f\":null}"})", "secret://aws/db#f", "<ok null>"},
  };
  for (const Case& c : cases) {
    host.fetch = answering(c.status, c.body);
    EXPECT_EQ(failure(resolve(c.reference, host)), c.expected) << c.body;
  }
}

TEST(SecretRef, AzureRequestAndAnswers) {
  FakeSecretHost host;
  host.tools = {{"az", Result<std::string>("az-token")}};
  host.fetch = answering(200, R"({"value":"s3cr3t","id":"x"})");
  EXPECT_EQ(failure(resolve("secret://azure/my-vault/db", host)), "<ok s3cr3t>");
  // With no AZURE_ACCESS_TOKEN the token comes from the az tool, and the arguments have to match
  // exactly.
  EXPECT_EQ(host.runs, (std::vector<ToolRun>{{"az",
                                               {"account", "get-access-token", "--resource", "https://vault.azure.net",
                                                "--query", "accessToken", "-o", "tsv"}}}));
  // Without a version the path keeps its trailing slash before the query.
  EXPECT_EQ(host.requests.back().url, "https://my-vault.vault.azure.net/secrets/db/?api-version=7.4");
  EXPECT_EQ(header(host.requests.back(), "Authorization"), "Bearer az-token");

  // A token in the environment takes the place of the tool, so the run count checked below stays
  // at one.
  host.env = {{"AZURE_ACCESS_TOKEN", "env-token"}};
  // The name and the version stay one path segment each.
  EXPECT_EQ(failure(resolve("secret://azure/kv/a?b#c/v 1", host)), "<ok s3cr3t>");
  // "?" and "#" are percent-encoded into the name, so "#c" isn't a field here as it would be for
  // Vault or AWS.
  EXPECT_EQ(host.requests.back().url, "https://kv.vault.azure.net/secrets/a%3Fb%23c/v%201?api-version=7.4");
  EXPECT_EQ(header(host.requests.back(), "Authorization"), "Bearer env-token");
  EXPECT_EQ(host.runs.size(), 1u);

  const std::pair<std::uint16_t, std::string> answers[] = {{200, "[]"}, {200, "x"}, {404, "{}"}};
  // Matched to the answers by index, so the two arrays have to keep the same order and length.
  const char* expected[] = {"Azure's answer has no value", "Azure's answer isn't JSON",
                            "Azure Key Vault answered HTTP 404 for kv/db"};
  for (std::size_t i = 0; i < std::size(answers); ++i) {
    host.fetch = answering(answers[i].first, answers[i].second);
    EXPECT_EQ(failure(resolve("secret://azure/kv/db", host)), expected[i]);
  }
}

TEST(SecretRef, GcpRequestAndPayload) {
  FakeSecretHost host;
  host.tools = {{"gcloud", Result<std::string>("g-token")}};
  // The payload is Base64 inside the JSON and has to be decoded before it is returned.
  host.fetch = answering(200, R"({"name":"n","payload":{"data":")" + encode_base64("hunter2") + R"("}})");
  EXPECT_EQ(failure(resolve("secret://gcp/proj-1/db", host)), "<ok hunter2>");
  EXPECT_EQ(host.runs, (std::vector<ToolRun>{{"gcloud", {"auth", "print-access-token"}}}));
  // No version in the reference means "latest"; the next reference names version 7 and gets that
  // instead.
  EXPECT_EQ(host.requests.back().url, "https://secretmanager.googleapis.com/v1/projects/proj-1/secrets/db/versions/latest:access");
  EXPECT_EQ(header(host.requests.back(), "Authorization"), "Bearer g-token");

  host.env = {{"GOOGLE_OAUTH_ACCESS_TOKEN", "env-token"}};
  EXPECT_EQ(failure(resolve("secret://gcp/p/db/7", host)), "<ok hunter2>");
  EXPECT_EQ(host.requests.back().url, "https://secretmanager.googleapis.com/v1/projects/p/secrets/db/versions/7:access");

  // The first payload decodes to bytes that aren't UTF-8. "aGk" has three characters and lacks its
  // "=" padding, so it is refused, not completed. A number in place of the text counts as no
  // payload.
  const std::pair<std::uint16_t, std::string> answers[] = {
      {200, R"({"payload":{"data":")" + encode_base64("\xff\xfe") + R"("}})"},
      {200, R"({"payload":{"data":"aGk"}})"},
      {200, R"({"payload":{"data":5}})"},
      {200, "nope"},
      {403, "{}"},
  };
  const char* expected[] = {"The secret isn't text", "Bad payload: invalid padding", "Google's answer has no payload",
                            "Google's answer isn't JSON", "Google Secret Manager answered HTTP 403 for p/db"};
  for (std::size_t i = 0; i < std::size(answers); ++i) {
    host.fetch = answering(answers[i].first, answers[i].second);
    EXPECT_EQ(failure(resolve("secret://gcp/p/db", host)), expected[i]) << answers[i].second;
  }
}

// A reference in shared workspace data must not send the user's cloud credentials to a host
// it picks, or step out of its path segment: refused before any token, tool or request.
TEST(SecretRef, UnsafeCloudReferencesAreRefusedBeforeAnyCall) {
  // The vault name becomes part of the host name, so a dot, "#", "@" or nothing at all is refused
  // there. ".." would climb out of its path segment. In an ARN the region part is checked in the
  // same way, and upper case already fails.
  const std::pair<const char*, const char*> cases[] = {
      {"secret://azure/evil.example/db", "Azure references look like secret://azure/<vault>/<name>[/<version>]"},
      {"secret://azure/evil.example#/db", "Azure references look like secret://azure/<vault>/<name>[/<version>]"},
      {"secret://azure/a@evil/db", "Azure references look like secret://azure/<vault>/<name>[/<version>]"},
      {"secret://azure//db", "Azure references look like secret://azure/<vault>/<name>[/<version>]"},
      {"secret://azure/kv/..", "Azure references look like secret://azure/<vault>/<name>[/<version>]"},
      {"secret://azure/kv/db/v1/x", "Azure references look like secret://azure/<vault>/<name>[/<version>]"},
      {"secret://gcp/../db", "GCP references look like secret://gcp/<project>/<name>[/<version>]"},
      {"secret://gcp/p", "GCP references look like secret://gcp/<project>/<name>[/<version>]"},
      {"secret://aws/arn:aws:secretsmanager:evil.example/x:1:secret:db",
       "AWS references look like secret://aws/<name or ARN>[#<field>]"},
      {"secret://aws/arn:aws:secretsmanager:EU-west-1:1:secret:db",
       "AWS references look like secret://aws/<name or ARN>[#<field>]"},
  };
  for (const auto& [reference, message] : cases) {
    FakeSecretHost host;
    // Azure and AWS credentials are present, so a refusal there can't be put down to a missing
    // token or key.
    host.env = {{"AZURE_ACCESS_TOKEN", "t"}, {"AWS_ACCESS_KEY_ID", "A"}, {"AWS_SECRET_ACCESS_KEY", "S"}};
    EXPECT_EQ(failure(resolve(reference, host)), message) << reference;
    EXPECT_TRUE(host.touched_nothing()) << reference;
  }
  FakeSecretHost host;
  // A region from the environment ends up in the host name too. With this value, the "#" would cut
  // off the rest of the Amazon host, so its shape is checked as well.
  host.env = {{"AWS_REGION", "x.evil.example#"}, {"AWS_ACCESS_KEY_ID", "A"}, {"AWS_SECRET_ACCESS_KEY", "S"}};
  EXPECT_EQ(failure(resolve("secret://aws/db", host)), "AWS_REGION isn't a region name such as eu-west-1");
  EXPECT_TRUE(host.touched_nothing());
}

TEST(SecretRef, JsonFieldText) {
  // Strings come back without quotes and other values as compact JSON, so the space in [1, 2]
  // disappears.
  const Json object = Json::parse(R"({"s":"text","n":5432,"b":true,"z":null,"o":{"a":[1, 2]}})");
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"s", "text"}, {"n", "5432"}, {"b", "true"}, {"z", "null"}, {"o", R"({"a":[1,2]})"}, {"missing", std::nullopt},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(json_field_text(object, key), expected) << key;
  // An array has no named fields, so "0" isn't taken as an index.
  EXPECT_EQ(json_field_text(Json::parse("[1]"), "0"), std::nullopt);
}

}  // namespace
}  // namespace halvero
