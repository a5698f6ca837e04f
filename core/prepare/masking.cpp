/*
 * Collects the secret texts of a send, expands them into the forms in which they can appear, and
 * replaces each with the mask in requests, responses and errors. Secrets are found by comparing
 * the variables before and after resolution, and encoded credentials and written forms are added
 * to them. The redact functions take such a list and all end in redact_secrets, where each
 * replacement works on the text left by the one before it.
 */
#include "core/prepare/masking.hpp"

#include <algorithm>

#include "core/base/text.hpp"
#include "core/json/json.hpp"
#include "core/url/url.hpp"

namespace halvero {
namespace {

constexpr std::size_t kShortestMasked = 3;

void redact_in_place(std::string& text, const std::vector<std::string>& secrets) {
  if (!secrets.empty()) text = redact_secrets(text, secrets);
}

std::string plus_for_space(std::string encoded) {
  // For example "a%20b" becomes "a+b"; a percent sign of the original text was already written as
  // %25, so it cannot be mistaken for a space.
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t at = 0; at < encoded.size(); ++at) {
    if (encoded.compare(at, 3, "%20") == 0) {
      out += '+';
      at += 2;
    } else {
      out += encoded[at];
    }
  }
  return out;
}

bool holds_a_secret(std::string_view text, const std::vector<std::string>& secrets) {
  return std::any_of(secrets.begin(), secrets.end(), [&](const std::string& secret) {
    return secret.size() >= kShortestMasked && text.find(secret) != std::string_view::npos;
  });
}

}  // namespace

bool is_secret_reference(std::string_view value) { return trim_white_space(value).starts_with("secret://"); }

std::vector<std::string> collect_secret_values(const Variables& input, const Variables& resolved) {
  std::vector<std::string> secrets;
  for (const auto& [name, value] : input) {
    // The input value tells that the variable is a secret; the text to hide is under the same name
    // in the resolved map.
    if (!is_secret_reference(value)) continue;
    const auto found = resolved.find(name);
    if (found != resolved.end() && found->second.size() >= kShortestMasked) secrets.push_back(found->second);
  }
  return secrets;
}

std::vector<std::string> masks_for_send(const std::vector<std::string>& secrets,
                                        const std::vector<EncodedCredential>& encoded) {
  std::vector<std::string> masks;
  for (const EncodedCredential& credential : encoded) {
    // Base64 text no longer shows the secret, so a credential such as "user:abc123" with the
    // secret "abc123" needs its encoded text listed as a mask of its own.
    if (holds_a_secret(credential.plain, secrets)) masks.push_back(credential.base64);
  }
  // The secrets follow the Base64 texts because a secret that happened to occur inside one would
  // otherwise be masked first and stop the whole text from matching.
  masks.insert(masks.end(), secrets.begin(), secrets.end());
  return with_written_forms(masks);
}

std::vector<std::string> with_written_forms(const std::vector<std::string>& values) {
  static constexpr EncodeSet kSets[] = {EncodeSet::fragment, EncodeSet::query,     EncodeSet::special_query,
                                        EncodeSet::path,     EncodeSet::userinfo,  EncodeSet::component,
                                        EncodeSet::form_urlencoded};
  std::vector<std::string> all = values;
  const auto add = [&all](std::string form) {
    // A plain value such as "abc123" comes out the same from each encoding, so the list keeps it
    // once.
    if (std::find(all.begin(), all.end(), form) == all.end()) all.push_back(std::move(form));
  };
  for (const std::string& value : values) {
    if (value.size() < kShortestMasked) continue;
    std::string escaped;
    write_json_string(escaped, value);
    // Drops the surrounding quotes: a"b is written as "a\"b", which leaves a\"b.
    escaped = escaped.substr(1, escaped.size() - 2);
    for (const std::string& text : {value, escaped}) {
      add(text);
      for (EncodeSet set : kSets) add(percent_encode(text, set));
      add(plus_for_space(percent_encode(text, EncodeSet::form_urlencoded)));
    }
  }
  return all;
}

std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string current(text);
  for (const std::string& secret : secrets) {
    // The length check also keeps the loop below finite: an empty secret would match without ever
    // moving `from`.
    if (secret.size() < kShortestMasked || current.find(secret) == std::string::npos) continue;
    std::string masked;
    masked.reserve(current.size());
    std::size_t from = 0;
    for (std::size_t at = current.find(secret); at != std::string::npos; at = current.find(secret, from)) {
      masked.append(current, from, at - from).append(kMask);
      from = at + secret.size();
    }
    masked.append(current, from);
    current = std::move(masked);
  }
  return current;
}

RequestSpec redact_resolved_request(const RequestSpec& request, const std::vector<std::string>& secrets) {
  RequestSpec shown = request;
  if (secrets.empty()) return shown;
  redact_in_place(shown.url, secrets);
  for (KeyValue& header : shown.headers) redact_in_place(header.value, secrets);
  if (shown.body) redact_in_place(*shown.body, secrets);
  if (shown.auth) {
    for (auto& [name, value] : shown.auth->params) redact_in_place(value, secrets);
  }
  return shown;
}

void redact_response(ResponseData& response, const std::vector<std::string>& secrets) {
  redact_in_place(response.rawRequest, secrets);
  redact_in_place(response.finalUrl, secrets);
  for (RedirectHop& hop : response.redirects) redact_in_place(hop.url, secrets);
}

void redact_error(EngineError& error, const std::vector<std::string>& secrets) {
  redact_in_place(error.message, secrets);
  if (error.host) redact_in_place(*error.host, secrets);
}

}  // namespace halvero
