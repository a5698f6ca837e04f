/*
 * Draws bytes from the kernel with getrandom until the key is full, then spells them in hex.
 */
#include "app/shell/random_key.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace halvero::app {
namespace {

constexpr std::size_t kKeyBytes = 16;

}  // namespace

Result<std::string> random_key() {
  unsigned char bytes[kKeyBytes];
  std::size_t filled = 0;
  while (filled < kKeyBytes) {
    const ssize_t got = ::getrandom(bytes + filled, kKeyBytes - filled, 0);
    // A signal may interrupt the call before it delivers anything; that is no failure, so it is
    // tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return fail(std::system_category().message(errno));
    filled += static_cast<std::size_t>(got);
  }
  constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    // High half first: 0xA7 becomes "a7".
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0xF]);
  }
  return text;
}

}  // namespace halvero::app
