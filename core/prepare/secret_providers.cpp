/*
 * Turns one secret reference into the text it names by asking the provider written in it, with a
 * SecretHost doing the work outside the process. resolve_secret_ref, near the end, splits the
 * reference into provider and path and awaits one coroutine for that provider. The four providers
 * reached over HTTP check the shape of the path first, then gather settings and a token or keys,
 * send one request and dig the secret out of the JSON answer. The keychain and op leave the whole
 * lookup to a single host call. Failures travel back as a Result with a message for the user, and
 * nothing is cached or retried at this level.
 */
#include "core/prepare/secret_providers.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "core/base/base64.hpp"
#include "core/base/text.hpp"
#include "core/prepare/aws_signature.hpp"
#include "core/url/url.hpp"

namespace halvero {
namespace {

// Matched exactly, in lower case. Its length is what resolve_secret_ref cuts off before it looks
// for the provider.
constexpr std::string_view kScheme = "secret://";

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// One piece of a URL path that stays one piece: every delimiter is percent-encoded. "." and
// ".." would still be read as steps up the path, so callers refuse them first.
std::string path_segment(std::string_view text) { return percent_encode(text, EncodeSet::component); }

// Only these two exact pieces count; names such as "..." or "v1.2" pass.
bool is_dot_segment(std::string_view piece) { return piece == "." || piece == ".."; }

// Accepts 1 to 63 ASCII letters, digits and hyphens. azure_secret puts the text in front of its
// domain, so a dot, slash, colon or "@" must not get through, as it could end the host name early
// or move it elsewhere: "a.b" fails at the dot.
bool is_dns_label(std::string_view text) {
  if (text.empty() || text.size() > 63) return false;
  for (char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// Leaves the body unset, which suits the GET requests; aws_secret adds its own body afterwards.
RequestSpec provider_request(std::string method, std::string url, std::vector<KeyValue> headers) {
  RequestSpec request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  return request;
}

// Drops the parser's message, so each caller words its own error for an answer that isn't JSON.
std::optional<Json> parsed(std::string_view body) {
  auto json = parse_json(body);
  if (!json) return std::nullopt;
  return std::move(json).value();
}

// --- keychain ---------------------------------------------------------------------------

Task<Result<std::string>> keychain_secret(std::string_view name, SecretHost& host) {
  auto found = co_await host.host_keychain_get(std::string(name));
  if (!found) co_return fail(std::move(found).error());
  // The host's answer has two layers: the outer one fails when the lookup itself went wrong, the
  // inner one is empty when the lookup worked but found no such name. Only the second case gets
  // the advice to set the secret.
  if (!*found) {
    co_return fail("The keychain has no Halvero secret named " + in_quotes(name) + ". Set it in the environment editor.");
  }
  co_return std::move(**found);
}

// --- op ---------------------------------------------------------------------------------

Task<Result<std::string>> op_secret(std::string_view rest, SecretHost& host) {
  std::vector<std::string> arguments{"read", "op://" + std::string(rest)};
  co_return co_await host.host_run_command("op", std::move(arguments));
}

// --- vault ------------------------------------------------------------------------------

// Key/value version 2 nests the secret's fields in data.data; version 1 has them in data.
const Json* vault_data(const Json& answer) {
  // The result points into `answer`, so the parsed document has to outlive it.
  if (!answer.is_object()) return nullptr;
  const auto data = answer.find("data");
  if (data == answer.end()) return nullptr;
  if (data->is_object()) {
    // The version is told from the shape alone. {"data":{"data":{"k":"v"}}} yields the inner
    // object, while in {"data":{"data":"x"}} the inner member is a string, so the outer object is
    // returned and "data" is an ordinary field of it.
    const auto nested = data->find("data");
    if (nested != data->end() && nested->is_object()) return &*nested;
  }
  // This may be null or another non-object; json_field_text then finds no field in it and the
  // caller reports that.
  return &*data;
}

Task<Result<std::string>> vault_secret(std::string_view path, SecretHost& host) {
  // Splits at the first "#": "kv/data/app#password" gives the path "kv/data/app" and the field
  // "password". The path goes to Vault as written, so a reference to a version 2 store has to
  // include the "data/" step itself.
  const std::size_t hash = path.find('#');
  if (hash == std::string_view::npos) co_return fail("Vault references look like secret://vault/<path>#<field>");
  const std::string_view secret_path = path.substr(0, hash);
  const std::string field(path.substr(hash + 1));

  auto address = host.host_env_var("VAULT_ADDR");
  if (!address) co_return fail("Set VAULT_ADDR to your Vault server's address");
  auto token = host.host_env_var("VAULT_TOKEN");
  if (!token) {
    // `vault login` leaves its token in this file. Trimming drops a line break at the end, which
    // can't be part of a header value.
    if (auto file = host.host_read_home_file(".vault-token")) token = std::string(trim_white_space(*file));
  }
  if (!token) co_return fail("No Vault token: set VAULT_TOKEN or run `vault login`");

  std::vector<KeyValue> headers{{"X-Vault-Token", *token, true}};
  if (auto space = host.host_env_var("VAULT_NAMESPACE")) headers.push_back({"X-Vault-Namespace", *space, true});
  // Slashes are stripped on both sides of the join so that it has exactly one: "host/" and
  // "/kv/app" give "host/v1/kv/app".
  std::string_view base = *address;
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string_view relative = secret_path;
  while (relative.starts_with('/')) relative.remove_prefix(1);
  const std::string url = std::string(base) + "/v1/" + std::string(relative);

  auto answer = co_await host.host_http_fetch(provider_request("GET", url, std::move(headers)));
  if (!answer) co_return fail(std::move(answer).error());
  // Tested before the body is parsed, so an error page that isn't JSON is still reported by its
  // status.
  if (answer->status >= 400) {
    co_return fail("Vault answered HTTP " + std::to_string(answer->status) + " for " + std::string(secret_path));
  }
  const auto json = parsed(answer->body);
  if (!json) co_return fail("Vault's answer isn't JSON");
  const Json* data = vault_data(*json);
  if (data == nullptr) co_return fail("Vault's answer has no data");
  auto value = json_field_text(*data, field);
  if (!value) co_return fail("The Vault secret " + std::string(secret_path) + " has no field " + in_quotes(field));
  co_return std::move(*value);
}

// --- aws --------------------------------------------------------------------------------

constexpr std::string_view kAwsArnPrefix = "arn:aws:secretsmanager:";

// An empty text fails, which catches an ARN with nothing in the region's place, such as
// "arn:aws:secretsmanager::123". Capitals fail too, unlike in is_dns_label.
bool is_aws_region(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// One set of credentials from a single source; a key ID from the environment is never joined to a
// secret key from the file. The session token accompanies temporary keys and is absent for
// long-lived ones.
struct AwsKeys {
  std::string access_key;
  std::string secret_key;
  std::optional<std::string> session_token;
};

// Both keys from the environment, or else the profile's keys from ~/.aws/credentials as a whole.
Result<AwsKeys> aws_keys(SecretHost& host) {
  auto access = host.host_env_var("AWS_ACCESS_KEY_ID");
  auto secret = host.host_env_var("AWS_SECRET_ACCESS_KEY");
  // With only one of the two variables set, both are ignored and the file decides. The session
  // token is read from the environment only in this branch, so it can't end up beside the file's
  // keys.
  if (access && secret) return AwsKeys{std::move(*access), std::move(*secret), host.host_env_var("AWS_SESSION_TOKEN")};
  const std::string profile = host.host_env_var("AWS_PROFILE").value_or("default");
  auto file = host.host_read_home_file(".aws/credentials");
  if (!file) {
    return fail(
        "No AWS credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or configure ~/.aws/credentials");
  }
  auto keys = aws_credentials_profile(*file, profile);
  const auto key_id = keys.find("aws_access_key_id");
  const auto key = keys.find("aws_secret_access_key");
  // The map is empty when the file has no such profile, so a misspelt profile name and a profile
  // without keys end in the same message.
  if (key_id == keys.end() || key == keys.end()) {
    return fail("The AWS profile " + in_quotes(profile) + " in ~/.aws/credentials has no access keys");
  }
  std::optional<std::string> token;
  if (const auto found = keys.find("aws_session_token"); found != keys.end()) token = found->second;
  return AwsKeys{key_id->second, key->second, std::move(token)};
}

// The member "message", else "Message", when it is a non-empty string.
std::string aws_error_detail(const Json& answer) {
  // The result starts with ": " so that the caller can append it directly to the status; an empty
  // result leaves the status standing alone.
  if (!answer.is_object()) return "";
  for (const char* key : {"message", "Message"}) {
    const auto found = answer.find(key);
    if (found == answer.end()) continue;
    if (found->is_string() && !found->get_ref<const std::string&>().empty()) {
      return ": " + found->get<std::string>();
    }
    // A "message" that is present but empty or not a string ends the search, so "Message" counts
    // only when "message" is absent.
    return "";
  }
  return "";
}

// Asks for the secret with a signed POST and returns its whole SecretString, or one member of it
// when the reference ends in "#field". The region is settled and checked before any key is read,
// because it decides both the host and the signature.
Task<Result<std::string>> aws_secret(std::string_view path, SecretHost& host) {
  const std::size_t hash = path.find('#');
  // Without a "#", `hash` is npos and this takes the whole path. `field` is optional so that
  // "name", which asks for the whole secret, stays distinct from "name#", which asks for the
  // member with an empty name.
  const std::string secret_id(path.substr(0, hash));
  const std::optional<std::string> field =
      hash == std::string_view::npos ? std::nullopt : std::optional<std::string>(path.substr(hash + 1));

  std::optional<std::string> region;
  if (std::string_view(secret_id).starts_with(kAwsArnPrefix)) {
    // An ARN carries its own region, which wins over the environment:
    // "arn:aws:secretsmanager:eu-west-1:123:secret:db" leaves "eu-west-1:123:secret:db" here, and
    // the text up to the next colon is "eu-west-1".
    const std::string_view after = std::string_view(secret_id).substr(kAwsArnPrefix.size());
    region = std::string(after.substr(0, after.find(':')));
    // The region names the host that receives the user's keys.
    if (!is_aws_region(*region)) co_return fail("AWS references look like secret://aws/<name or ARN>[#<field>]");
  } else {
    region = host.host_env_var("AWS_REGION");
    // Consulted only when AWS_REGION is absent. A malformed AWS_REGION fails below and does not
    // fall through to this variable.
    if (!region) region = host.host_env_var("AWS_DEFAULT_REGION");
    if (!region) co_return fail("Set AWS_REGION (or use the secret's full ARN)");
    if (!is_aws_region(*region)) co_return fail("AWS_REGION isn't a region name such as eu-west-1");
  }
  auto keys = aws_keys(host);
  if (!keys) co_return fail(std::move(keys).error());

  // The ID comes straight from the reference, so it is built into the body through the JSON
  // library, which escapes quotes and backslashes in it.
  Json body_json = Json::object();
  body_json["SecretId"] = secret_id;
  const std::string body = to_compact(body_json);
  RequestSpec request = provider_request("POST", "https://" + aws_secrets_manager_host(*region) + "/",
                                         {{"Content-Type", "application/x-amz-json-1.1", true},
                                          {"X-Amz-Target", "secretsmanager.GetSecretValue", true}});
  // The text sent and the text signed must be the same, since a version 4 signature covers a hash
  // of the body; AWS refuses the request if they differ.
  request.body = body;
  // The time is taken just before signing because AWS rejects a signature whose time is too far
  // from its own clock.
  const AwsCredentials credentials{keys->access_key, keys->secret_key, *region, "secretsmanager", keys->session_token,
                                   amz_date(std::chrono::system_clock::now())};
  // Method, URL, headers and body have to be final by now. The result is looked at only for an
  // error; `request` itself is what goes out below.
  if (auto signed_request = sign_aws_v4(request, body, credentials); !signed_request) {
    co_return fail(signed_request.error().text());
  }

  auto answer = co_await host.host_http_fetch(std::move(request));
  if (!answer) co_return fail(std::move(answer).error());
  // A body that isn't JSON becomes a null value here and not an error, so that a failing status is
  // still reported as such. With a good status it ends at the SecretString check.
  const Json json = parsed(answer->body).value_or(Json());
  if (answer->status >= 400) {
    co_return fail("AWS Secrets Manager answered HTTP " + std::to_string(answer->status) + aws_error_detail(json));
  }
  const Json* secret_string = nullptr;
  if (json.is_object()) {
    const auto found = json.find("SecretString");
    if (found != json.end() && found->is_string()) secret_string = &*found;
  }
  if (secret_string == nullptr) co_return fail("The AWS secret has no SecretString (binary secrets aren't supported)");
  if (!field) co_return secret_string->get<std::string>();
  // A field needs the secret's own text to be JSON: {"user":"app","port":5432} with "#port" gives
  // "5432". Text that parses but isn't an object, such as 42, gets past this and fails as having
  // no such field.
  const auto fields = parsed(secret_string->get_ref<const std::string&>());
  if (!fields) co_return fail("The AWS secret isn't JSON, so it has no fields");
  auto value = json_field_text(*fields, *field);
  if (!value) co_return fail("The AWS secret " + secret_id + " has no field " + in_quotes(*field));
  co_return std::move(*value);
}

// --- azure ------------------------------------------------------------------------------

Task<Result<std::string>> azure_secret(std::string_view path, SecretHost& host) {
  const auto pieces = split_at(path, '/');
  // The order matters: the count is tested first, and && stops there when it is wrong, so
  // pieces[0] and pieces[1] exist when they are read. pieces[2] is read only when there are three.
  const bool shaped = (pieces.size() == 2 || pieces.size() == 3) && is_dns_label(pieces[0]) &&
                      !is_dot_segment(pieces[1]) && (pieces.size() == 2 || !is_dot_segment(pieces[2]));
  if (!shaped) co_return fail("Azure references look like secret://azure/<vault>/<name>[/<version>]");
  const std::string_view vault = pieces[0];
  const std::string_view name = pieces[1];
  // An omitted version is empty, so the URL's path ends in "/secrets/<name>/" with nothing after
  // the slash, and Key Vault answers with the current version.
  const std::string_view version = pieces.size() == 3 ? pieces[2] : std::string_view();

  // A token in the environment spares the call to the `az` tool. Otherwise the query picks out the
  // accessToken member, and tsv output prints it bare, without the quotes JSON would put around
  // it.
  auto token = host.host_env_var("AZURE_ACCESS_TOKEN");
  if (!token) {
    std::vector<std::string> arguments{"account", "get-access-token", "--resource", std::string(kAzureKeyVaultResource),
                                       "--query", "accessToken", "-o", "tsv"};
    auto printed = co_await host.host_run_command("az", std::move(arguments));
    if (!printed) co_return fail(std::move(printed).error());
    token = std::move(printed).value();
  }

  // The vault name goes in as it is, because is_dns_label has already limited its characters. Name
  // and version are encoded, so a "?" in them becomes "%3F" and doesn't start the query early.
  const std::string url = "https://" + std::string(vault) + "." + std::string(kAzureKeyVaultDomain) + "/secrets/" +
                          path_segment(name) + "/" + path_segment(version) + "?api-version=7.4";
  std::vector<KeyValue> headers{{"Authorization", "Bearer " + *token, true}};
  auto answer = co_await host.host_http_fetch(provider_request("GET", url, std::move(headers)));
  if (!answer) co_return fail(std::move(answer).error());
  if (answer->status >= 400) {
    co_return fail("Azure Key Vault answered HTTP " + std::to_string(answer->status) + " for " + std::string(vault) +
                   "/" + std::string(name));
  }
  const auto json = parsed(answer->body);
  if (!json) co_return fail("Azure's answer isn't JSON");
  auto value = json_field_text(*json, "value");
  if (!value) co_return fail("Azure's answer has no value");
  co_return std::move(*value);
}

// --- gcp --------------------------------------------------------------------------------

// Base64 as Google writes it: the standard alphabet, padded to a multiple of four.
Result<std::string> decode_padded_base64(std::string_view text) {
  // The length is tested before decoding: 8 characters go on, 7 fail. An empty text passes, as 0
  // is a multiple of four.
  if (text.size() % 4 != 0) return fail("invalid padding");
  return decode_base64(text);
}

Task<Result<std::string>> gcp_secret(std::string_view path, SecretHost& host) {
  const auto pieces = split_at(path, '/');
  // The host is a constant here, so no piece needs the DNS label check; the pieces only have to
  // stay in their places in the path. The loop can turn `shaped` false but never back to true, so
  // "p/../x" fails although its count is right.
  bool shaped = pieces.size() == 2 || pieces.size() == 3;
  for (std::string_view piece : pieces) shaped = shaped && !is_dot_segment(piece);
  if (!shaped) co_return fail("GCP references look like secret://gcp/<project>/<name>[/<version>]");
  const std::string_view project = pieces[0];
  const std::string_view name = pieces[1];
  // "latest" is Google's own alias for the newest version, so an omitted version needs no separate
  // URL.
  const std::string_view version = pieces.size() == 3 ? pieces[2] : std::string_view("latest");

  auto token = host.host_env_var("GOOGLE_OAUTH_ACCESS_TOKEN");
  if (!token) {
    std::vector<std::string> arguments{"auth", "print-access-token"};
    auto printed = co_await host.host_run_command("gcloud", std::move(arguments));
    if (!printed) co_return fail(std::move(printed).error());
    token = std::move(printed).value();
  }

  // ":access" names the operation and has to stay a literal colon, so it is added after the
  // version is encoded; a colon inside the version becomes "%3A".
  const std::string url = "https://" + std::string(kGoogleSecretManagerHost) + "/v1/projects/" + path_segment(project) +
                          "/secrets/" + path_segment(name) + "/versions/" + path_segment(version) + ":access";
  std::vector<KeyValue> headers{{"Authorization", "Bearer " + *token, true}};
  auto answer = co_await host.host_http_fetch(provider_request("GET", url, std::move(headers)));
  if (!answer) co_return fail(std::move(answer).error());
  if (answer->status >= 400) {
    co_return fail("Google Secret Manager answered HTTP " + std::to_string(answer->status) + " for " +
                   std::string(project) + "/" + std::string(name));
  }
  const auto json = parsed(answer->body);
  if (!json) co_return fail("Google's answer isn't JSON");
  // The secret sits in payload.data as Base64 text. The type is tested at each level because
  // get_ref throws on a value that isn't a string.
  const Json* data = nullptr;
  if (json->is_object()) {
    const auto payload = json->find("payload");
    if (payload != json->end() && payload->is_object()) {
      const auto found = payload->find("data");
      if (found != payload->end() && found->is_string()) data = &*found;
    }
  }
  if (data == nullptr) co_return fail("Google's answer has no payload");
  auto bytes = decode_padded_base64(data->get_ref<const std::string&>());
  if (!bytes) co_return fail("Bad payload: " + bytes.error());
  // Secret Manager stores arbitrary bytes, so a payload can decode well and still not be text;
  // secret_text turns that into a failure.
  co_return secret_text(std::move(bytes).value());
}

}  // namespace

// Checks nothing itself: aws_secret calls it only with a region that is_aws_region has accepted.
std::string aws_secrets_manager_host(std::string_view region) {
  return "secretsmanager." + std::string(region) + ".amazonaws.com";
}

std::optional<std::string> json_field_text(const Json& value, std::string_view key) {
  // A value that isn't an object and an object without the member give the same empty result, so
  // callers report both as a missing field.
  if (!value.is_object()) return std::nullopt;
  const auto member = value.find(std::string(key));
  if (member == value.end()) return std::nullopt;
  if (member->is_string()) return member->get<std::string>();
  return to_compact(*member);
}

Result<std::string> secret_text(std::string bytes) {
  if (!is_valid_utf8(bytes)) return fail("The secret isn't text");
  return bytes;
}

std::map<std::string, std::string> aws_credentials_profile(std::string_view text, std::string_view profile) {
  std::map<std::string, std::string> keys;
  std::string_view section;
  for (std::string_view line : split_at(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.size() >= 2 && line.starts_with('[') && line.ends_with(']')) {
      // A view into `text`, so it stays valid while the loop moves on to later lines.
      section = trim_white_space(line.substr(1, line.size() - 2));
      continue;
    }
    // The first "=" is the separator because values can contain the character themselves:
    // "aws_session_token = ab==" keeps "ab==".
    const std::size_t equals = line.find('=');
    // Headings only switch this filter, so a profile that is opened twice in the file has its
    // lines merged.
    if (section != profile || equals == std::string_view::npos) continue;
    keys[std::string(trim_white_space(line.substr(0, equals)))] = std::string(trim_white_space(line.substr(equals + 1)));
  }
  return keys;
}

// The reference is taken by value so that its text lives in this coroutine's frame. The views cut
// from it are used by the provider coroutines after they resume, and they stay valid because this
// frame awaits each of them to its end.
Task<Result<std::string>> resolve_secret_ref(std::string reference, SecretHost& host) {
  const std::string_view trimmed = trim_white_space(reference);
  if (!trimmed.starts_with(kScheme)) co_return fail(in_quotes(reference) + " isn't a secret:// reference");
  const std::string_view rest = trimmed.substr(kScheme.size());
  // Only the first slash separates: "vault/kv/app#pw" gives the provider "vault" and the path
  // "kv/app#pw". A reference that ends right after the slash passes here with an empty path, which
  // is left to the provider.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) co_return fail(in_quotes(reference) + " names no secret");
  const std::string_view provider = rest.substr(0, slash);
  const std::string_view path = rest.substr(slash + 1);

  // The names are compared exactly, so "AWS" in capitals falls through to the last line as
  // unknown.
  if (provider == "keychain") co_return co_await keychain_secret(path, host);
  if (provider == "op") co_return co_await op_secret(path, host);
  if (provider == "vault") co_return co_await vault_secret(path, host);
  if (provider == "aws") co_return co_await aws_secret(path, host);
  if (provider == "azure") co_return co_await azure_secret(path, host);
  if (provider == "gcp") co_return co_await gcp_secret(path, host);
  co_return fail("Unknown secret provider " + in_quotes(provider) + " (keychain, vault, aws, op, azure, gcp)");
}

}  // namespace halvero
