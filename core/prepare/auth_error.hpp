// The one failure of every authentication step, and the two header and text operations that
// the request signers share (the send's auth kinds and the AWS secret provider's own calls).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/model/model.hpp"

namespace halvero {

// Why a request could not be authenticated. `text()` is what the user reads, as the message of
// an "EAUTH" send error or of an OAuth 2 command error.
struct AuthError {
  enum class Kind {
    missing_param,         // "{label} auth needs {detail}"
    message,               // "{detail}", a whole sentence
    token_request_failed,  // "The token request failed: {detail}"
    sign_in_failed,        // "Sign-in was cancelled or timed out: {detail}"
  };

  Kind kind = Kind::message;
  std::string label;   // the scheme label of missing_param ("API key", "AWS", ...)
  std::string detail;  // the setting name, the sentence or the cause

  static AuthError missing_param(std::string label, std::string setting);
  static AuthError message(std::string sentence);
  static AuthError token_request_failed(std::string cause);
  static AuthError sign_in_failed(std::string cause);

  std::string text() const;
  bool operator==(const AuthError&) const = default;
};

// Removes every header named `name` (ASCII case ignored, enabled or not), keeps the others in
// order, and appends `name: value`, enabled.
void set_header(std::vector<KeyValue>& headers, std::string_view name, std::string value);

// Every byte other than A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two upper-case
// hexadecimal digits.
std::string percent_encode_unreserved(std::string_view text);

}  // namespace halvero
