/*
 * Reads auth settings so that blank counts as missing, adds a pair to a url's query by text alone,
 * and draws random letters and digits for nonces. require_param builds on auth_param and turns an
 * absent setting into an error that names the label and the key.
 */
#include "core/auth/auth_params.hpp"

#include <openssl/rand.h>

#include <random>

#include "core/base/text.hpp"

namespace halvero {

// Since blank and missing look the same to callers, their value_or defaults cover both: an in= of
// only spaces still means header.
std::optional<std::string> auth_param(const StringMap& params, const std::string& key) {
  const auto found = params.find(key);
  if (found == params.end()) return std::nullopt;
  const std::string_view value = trim_white_space(found->second);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

Result<std::string, AuthError> require_param(const StringMap& params, const std::string& key, std::string_view label) {
  auto value = auth_param(params, key);
  if (!value) return fail(AuthError::missing_param(std::string(label), key));
  return std::move(*value);
}

// With key k and value v, "/x?p=1#f" becomes "/x?p=1&k=v#f" and "/x" becomes "/x?k=v". The
// fragment is cut off first, so a '?' inside it doesn't count as a query.
std::string append_query_param(std::string_view url, std::string_view key, std::string_view value) {
  const std::size_t hash = url.find('#');
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : url.substr(hash);
  std::string out(url.substr(0, hash));
  out.push_back(out.find('?') == std::string::npos ? '?' : '&');
  out.append(percent_encode_unreserved(key)).append("=").append(percent_encode_unreserved(value));
  out.append(fragment);
  return out;
}

// 248 is 4 * 62, so the accepted bytes 0 to 247 hit each character exactly four times. A length of
// 0 returns an empty string without drawing.
std::string random_alnum(std::size_t length) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Bytes from 248 up are drawn again, so that each of the 62 characters is equally likely.
  static constexpr unsigned kLimit = 248;
  std::string out;
  out.reserve(length);
  unsigned char pool[64];
  while (out.size() < length) {
    if (RAND_bytes(pool, sizeof pool) != 1) {
      // OpenSSL's generator only fails without an entropy source; the kernel's is then the
      // one left to ask.
      std::random_device device;
      for (unsigned char& byte : pool) byte = static_cast<unsigned char>(device());
    }
    for (const unsigned char byte : pool) {
      // The length is tested for each byte because the pool usually holds more than is needed; the
      // rest is dropped.
      if (byte < kLimit && out.size() < length) out.push_back(kAlphabet[byte % kAlphabet.size()]);
    }
  }
  return out;
}

}  // namespace halvero
