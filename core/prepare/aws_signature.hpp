// AWS Signature Version 4 in the Authorization header, as AWS's own SDKs compute it: the
// canonical request, the "AWS4-HMAC-SHA256" string to sign and the signing key derived from the
// secret key, the date, the region and the service. Used by the send's "aws" auth kind and by
// the AWS Secrets Manager secret provider.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/model/model.hpp"
#include "core/prepare/auth_error.hpp"

namespace halvero {

struct AwsCredentials {
  std::string access_key;
  std::string secret_key;
  std::string region;
  std::string service;
  std::optional<std::string> session_token;
  std::string amz_date;  // as amz_date() writes it
};

// The time in UTC as "YYYYMMDDTHHMMSSZ", whole seconds; a time before 1970 counts as 1970-01-01.
std::string amz_date(std::chrono::system_clock::time_point time);

// Sets x-amz-date, x-amz-content-sha256 (service "s3" only), x-amz-security-token (with a
// session token) and Authorization on the request, in that order at the end of its headers,
// replacing earlier headers of those names; the url and the body stay as they are.
//
// The host signed is the one that goes on the wire: the value of the request's first enabled
// Host header when it has one, otherwise the URL's host with its port when that is not the
// scheme's default. A caller that sends over HTTP/2, where the engine sends the URL's
// authority instead of a Host header, must send such a request over HTTP/1.1.
//
// Fails only with the Message "AWS auth: bad URL: {reason}" when the url does not parse;
// nothing is changed then.
Status<AuthError> sign_aws_v4(RequestSpec& request, std::string_view signing_body, const AwsCredentials& credentials);

}  // namespace halvero
