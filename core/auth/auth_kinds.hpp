// The auth kinds that need no exchange with the server before the send: API keys, AWS
// Signature Version 4, OAuth 1 and WSSE write their credentials into the outgoing request.
#pragma once

#include <array>
#include <chrono>
#include <string_view>

#include "core/base/result.hpp"
#include "core/model/model.hpp"
#include "core/prepare/auth_error.hpp"

namespace halvero {

// In the order the unknown-kind message lists them.
inline constexpr std::array<std::string_view, 8> kAuthKinds = {"apikey", "digest", "oauth2", "aws",
                                                               "oauth1", "wsse",   "inherit", "none"};

// Applies `auth` to `request` (headers, or the url for an API key in the query) at time `now`;
// `signing_body` is what AWS hashes and OAuth 1 reads form parameters from. The kind is compared
// exactly; digest, oauth2, inherit and none change nothing. Nothing changes on failure:
//  - a missing setting: "{label} auth needs {setting}" (labels "API key", "AWS", "OAuth 1", "WSSE");
//  - "API key auth: in= must be header or query, not {in}";
//  - the NTLM sentence for "ntlm", 'Unknown auth type "{kind}" (use apikey, digest, ...)' otherwise;
//  - the signers' own failures (sign_aws_v4, sign_oauth1).
Status<AuthError> apply_auth(RequestSpec& request, std::string_view signing_body, const Auth& auth,
                             std::chrono::system_clock::time_point now);

}  // namespace halvero
