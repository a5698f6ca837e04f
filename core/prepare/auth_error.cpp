/*
 * Builds and words authentication failures, replaces headers and percent-encodes text. Each
 * factory fixes the kind and stores its text in `detail`; `label` is filled for missing_param
 * alone. text() puts the sentence together only when asked.
 */
#include "core/prepare/auth_error.hpp"

#include <utility>

#include "core/base/text.hpp"

namespace halvero {

AuthError AuthError::missing_param(std::string label, std::string setting) {
  return AuthError{Kind::missing_param, std::move(label), std::move(setting)};
}

AuthError AuthError::message(std::string sentence) { return AuthError{Kind::message, {}, std::move(sentence)}; }

AuthError AuthError::token_request_failed(std::string cause) {
  return AuthError{Kind::token_request_failed, {}, std::move(cause)};
}

AuthError AuthError::sign_in_failed(std::string cause) { return AuthError{Kind::sign_in_failed, {}, std::move(cause)}; }

std::string AuthError::text() const {
  switch (kind) {
    case Kind::missing_param: return label + " auth needs " + detail;
    case Kind::message: return detail;
    case Kind::token_request_failed: return "The token request failed: " + detail;
    case Kind::sign_in_failed: return "Sign-in was cancelled or timed out: " + detail;
  }
  // Reached only if kind holds a value outside the enumerators.
  return detail;
}

void set_header(std::vector<KeyValue>& headers, std::string_view name, std::string value) {
  // `name` is read again after the removal, so it must not be a view into one of these headers.
  std::erase_if(headers, [&](const KeyValue& header) { return equal_ignoring_ascii_case(header.name, name); });
  headers.push_back(KeyValue{std::string(name), std::move(value), true});
}

std::string percent_encode_unreserved(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Without the unsigned conversion, a byte above 0x7F could be negative and index outside kHex.
    // Byte 0xC3 gives digits 12 and 3, so "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace halvero
