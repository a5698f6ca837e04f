/*
 * Builds an OAuth 1 Authorization value in one pass: the parameters are encoded, sorted and
 * joined, then signed together with the method and address under a key made of the two secrets.
 * Two lists are kept, because the sorted one feeds the signature while the protocol one is what
 * the header prints. Nonce and timestamp are taken from the input.
 */
#include "core/auth/oauth1.hpp"

#include <algorithm>

#include "core/base/base64.hpp"
#include "core/base/text.hpp"
#include "core/prepare/hashes.hpp"
#include "core/url/url.hpp"

namespace halvero {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string encode(std::string_view text) { return percent_encode_unreserved(text); }

// Scheme, lower-case host, a port that is not the default, and the path as the URL parser
// writes it: no credentials, query or fragment.
std::string base_string_uri(const Url& url) {
  std::string out = std::string(url.scheme()) + "://" + ascii_lower(url.host());
  if (url.port()) out += ":" + std::to_string(*url.port());
  return out + url.path();
}

Pairs protocol_parameters(const OAuth1Input& input) {
  Pairs parameters{{"oauth_consumer_key", input.consumer_key},
                   {"oauth_nonce", input.nonce},
                   {"oauth_signature_method", input.signature_method},
                   {"oauth_timestamp", input.timestamp},
                   {"oauth_version", "1.0"}};
  if (input.token && !input.token->empty()) parameters.emplace_back("oauth_token", *input.token);
  return parameters;
}

}  // namespace

Result<std::string, AuthError> sign_oauth1(const OAuth1Input& input) {
  auto url = Url::parse(input.url);
  if (!url) return fail(AuthError::message("OAuth 1 auth: bad URL: " + url.error()));

  Pairs protocol = protocol_parameters(input);
  Pairs signed_pairs;
  auto add = [&](const Pairs& pairs) {
    for (const auto& [name, value] : pairs) signed_pairs.emplace_back(encode(name), encode(value));
  };
  add(protocol);
  if (const auto query = url->query()) add(form_urlencoded_parse(*query));
  add(input.form_parameters);
  // Sorting follows encoding because the order is that of the encoded text. Pairs compare by name,
  // then value, so a=2 and a=1 become a=1&a=2 and repeated names are kept.
  std::sort(signed_pairs.begin(), signed_pairs.end());
  std::string parameter_string;
  for (const auto& [name, value] : signed_pairs) {
    if (!parameter_string.empty()) parameter_string.push_back('&');
    parameter_string.append(name).append("=").append(value);
  }

  // The parameter string is encoded a second time here: a space in a value is %20 inside it and
  // %2520 in the base string.
  const std::string base_string =
      ascii_upper(input.method) + "&" + encode(base_string_uri(*url)) + "&" + encode(parameter_string);
  // The "&" stays even without a token secret.
  const std::string key = encode(input.consumer_secret) + "&" + encode(input.token_secret.value_or(""));
  std::string signature;
  if (input.signature_method == "HMAC-SHA1") {
    signature = encode_base64(hmac_sha1(key, base_string));
  } else if (input.signature_method == "HMAC-SHA256") {
    signature = encode_base64(hmac_sha256(key, base_string));
  } else if (input.signature_method == "PLAINTEXT") {
    signature = key;
  } else {
    return fail(AuthError::message("OAuth 1: signature method " + input.signature_method +
                                   " isn't supported (HMAC-SHA1, HMAC-SHA256, PLAINTEXT)"));
  }
  // Added only after signing, since the signature cannot cover itself.
  protocol.emplace_back("oauth_signature", signature);

  std::string value = "OAuth ";
  bool first = true;
  if (input.realm && !input.realm->empty()) {
    std::string realm = *input.realm;
    // A quote would end the quoted realm early. The realm is printed but not signed.
    std::erase(realm, '"');
    value += "realm=\"" + realm + "\"";
    first = false;
  }
  for (const auto& [name, parameter] : protocol) {
    if (!first) value += ", ";
    first = false;
    value += encode(name) + "=\"" + encode(parameter) + "\"";
  }
  return value;
}

}  // namespace halvero
