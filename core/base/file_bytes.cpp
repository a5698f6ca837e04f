/*
 * Reads a file to its end in pieces of up to 64 KiB, closing the descriptor on success and on a
 * read error.
 */
#include "core/base/file_bytes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace halvero {

Result<std::string> read_file_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::system_category().message(errno));
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before it delivered data, so it is repeated.
      if (errno == EINTR) continue;
      // Saved first because close may change errno.
      const int error = errno;
      ::close(fd);
      return fail(std::system_category().message(error));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace halvero
