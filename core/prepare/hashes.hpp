// The message digests and HMACs that request signing uses, over OpenSSL. Each works on bytes
// and cannot fail for the algorithms named here.
#pragma once

#include <string>
#include <string_view>

namespace halvero {

// Raw digests (16, 20 or 32 bytes).
std::string md5_digest(std::string_view data);
std::string sha1_digest(std::string_view data);
std::string sha256_digest(std::string_view data);

// Raw HMACs (RFC 2104; a key longer than the block is hashed first).
std::string hmac_sha1(std::string_view key, std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

// The bytes as lower-case hexadecimal.
std::string lower_hex(std::string_view bytes);

}  // namespace halvero
