/*
 * Runs OpenSSL's one-shot digest and HMAC calls over a view of bytes and returns the raw result,
 * with a hex encoder for callers that need text. The named functions differ only in the algorithm
 * they pass on, and no state is kept between calls.
 */
#include "core/prepare/hashes.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cassert>

namespace halvero {
namespace {

std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const int done = EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
  // The call stands outside the assert so that it still runs when NDEBUG removes the check.
  assert(done == 1);
  (void)done;
  return std::string(reinterpret_cast<const char*>(out), length);
}

std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // OpenSSL takes the key length as an int, so a key must fit that range.
  const unsigned char* done = HMAC(md, key.data(), static_cast<int>(key.size()),
                                   reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length);
  assert(done != nullptr);
  (void)done;
  return std::string(reinterpret_cast<const char*>(out), length);
}

}  // namespace

std::string md5_digest(std::string_view data) { return digest(EVP_md5(), data); }
std::string sha1_digest(std::string_view data) { return digest(EVP_sha1(), data); }
std::string sha256_digest(std::string_view data) { return digest(EVP_sha256(), data); }
std::string hmac_sha1(std::string_view key, std::string_view data) { return hmac(EVP_sha1(), key, data); }
std::string hmac_sha256(std::string_view key, std::string_view data) { return hmac(EVP_sha256(), key, data); }

std::string lower_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Without the cast a negative char would give a negative table index; 0xAF becomes "af".
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  return out;
}

}  // namespace halvero
