// How the auth kinds read their settings, put a key into a URL and draw nonces.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/decode.hpp"
#include "core/prepare/auth_error.hpp"

namespace halvero {

// The setting trimmed of white space at both ends; none when it is missing or blank.
std::optional<std::string> auth_param(const StringMap& params, const std::string& key);

// As auth_param, but a missing or blank setting fails with MissingParam(label, key).
Result<std::string, AuthError> require_param(const StringMap& params, const std::string& key, std::string_view label);

// The url with "key=value" (each encoded with percent_encode_unreserved) added to its query,
// before the fragment; the url is neither parsed nor normalised.
std::string append_query_param(std::string_view url, std::string_view key, std::string_view value);

// `length` characters drawn uniformly from A-Z, a-z and 0-9 by OpenSSL's generator, which the
// operating system's random source seeds.
std::string random_alnum(std::size_t length);

}  // namespace halvero
