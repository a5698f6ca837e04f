// Turning one "secret://provider/path" reference into the secret it names, through one of six
// providers: keychain, vault, aws, op, azure, gcp. Every failure is one sentence for the user;
// resolve_secret_refs puts the variable's name in front of it.
//
// References come from workspace data that may be shared, so a reference never chooses where
// the user's cloud credentials go: an Azure vault name must be a DNS label, an AWS region only
// lower-case letters, digits and "-", and the names put into the cloud providers' URLs are
// percent-encoded as single path segments. These checks run before any tool or request.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/json.hpp"
#include "core/prepare/secret_host.hpp"
#include "core/runtime/runtime.hpp"

namespace halvero {

// Where the cloud providers are reached.
std::string aws_secrets_manager_host(std::string_view region);  // "secretsmanager.{region}.amazonaws.com"
inline constexpr std::string_view kAzureKeyVaultDomain = "vault.azure.net";
inline constexpr std::string_view kAzureKeyVaultResource = "https://vault.azure.net";
inline constexpr std::string_view kGoogleSecretManagerHost = "secretmanager.googleapis.com";

// The secret named by `reference`, or the provider's message. Shape errors come first, then
// missing settings (address, token, region, credentials), then the answer of the network or
// the tool. Messages of the host's services are passed on unchanged.
Task<Result<std::string>> resolve_secret_ref(std::string reference, SecretHost& host);

// The member `key` of an object as text: a string's content, or the compact JSON of any other
// value (5432, true, null, {"a":1}). None when the value is not an object or has no such member.
std::optional<std::string> json_field_text(const Json& value, std::string_view key);

// The bytes as text; fails with "The secret isn't text" when they are not valid UTF-8.
Result<std::string> secret_text(std::string bytes);

// The keys of one profile of an AWS credentials file: lines trimmed, "[name]" opens a section
// (the name trimmed; before any, the section is ""), "key = value" split at the first "=" with
// both sides trimmed, later keys replacing earlier ones; other lines are ignored.
std::map<std::string, std::string> aws_credentials_profile(std::string_view text, std::string_view profile);

}  // namespace halvero
