// Answers to HTTP Digest challenges (RFC 7616): MD5 and SHA-256 with their "-sess" forms, qop
// "auth" and "auth-int". The nonce count is always 00000001: every answer is a first use.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/prepare/auth_error.hpp"

namespace halvero {

// The lower-case hexadecimal hash of `data` by `algorithm` (in upper case; "-SESS" endings are
// ignored): MD5 or SHA-256. Fails with "Digest algorithm {name} isn't supported (MD5, SHA-256)".
Result<std::string, AuthError> digest_hash(std::string_view algorithm, std::string_view data);

// The Authorization value answering `challenge` (a WWW-Authenticate value as received) for the
// request `method` (upper case) `uri` with `body`. Values written between quotes have their
// `"` and `\` escaped, so a realm or nonce cannot break out of its quoted string. Fails with
// "The Digest challenge has no nonce" or digest_hash's failure.
Result<std::string, AuthError> digest_authorization(std::string_view challenge, std::string_view method,
                                                    std::string_view uri, std::string_view username,
                                                    std::string_view password, std::string_view client_nonce,
                                                    std::string_view body);

}  // namespace halvero
