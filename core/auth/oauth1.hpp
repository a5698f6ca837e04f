// OAuth 1.0 request signatures (RFC 5849): HMAC-SHA1, HMAC-SHA256 and PLAINTEXT in the
// Authorization header, over the protocol parameters, the URL's query and the form body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/prepare/auth_error.hpp"

namespace halvero {

struct OAuth1Input {
  std::string method;  // upper-cased for the signature
  std::string url;
  std::vector<std::pair<std::string, std::string>> form_parameters;  // decoded; empty unless a form body
  std::string consumer_key;
  std::string consumer_secret;
  std::optional<std::string> token;         // absent or empty: no oauth_token
  std::optional<std::string> token_secret;  // absent: empty
  std::string signature_method;             // HMAC-SHA1, HMAC-SHA256 or PLAINTEXT
  std::string timestamp;
  std::string nonce;
  std::optional<std::string> realm;  // absent or empty: no realm
};

// The Authorization value "OAuth realm=..., oauth_consumer_key=..., ..., oauth_signature=...".
// Equal inputs give equal values. Fails with "OAuth 1 auth: bad URL: {reason}" or
// "OAuth 1: signature method {m} isn't supported (HMAC-SHA1, HMAC-SHA256, PLAINTEXT)".
Result<std::string, AuthError> sign_oauth1(const OAuth1Input& input);

}  // namespace halvero
