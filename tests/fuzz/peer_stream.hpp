// A ByteStream whose peer has already said everything it will say: one end of a local socket
// pair, the other end holding the fuzz input and closed for writing. What the code under test
// writes stays unread in the pair's buffer. No network is involved.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string_view>
#include <utility>

#include <boost/asio/ip/tcp.hpp>

#include "core/engine/hop_connect_native.hpp"

namespace halvero::fuzz {

// Inputs longer than this are skipped: the whole input has to fit in the pair's buffer before
// the code under test runs (the targets run with -max_len well below it).
inline constexpr std::size_t kMaxPeerBytes = 100 * 1024;

class PeerStream {
 public:
  // Needs input.size() <= kMaxPeerBytes.
  PeerStream(const boost::asio::any_io_executor& executor, std::string_view input) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    peer_ = fds[1];
    const int buffer = 4 * static_cast<int>(kMaxPeerBytes);
    ::setsockopt(peer_, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    std::size_t written = 0;
    while (written < input.size()) {
      const ssize_t n = ::write(peer_, input.data() + written, input.size() - written);
      if (n <= 0) std::abort();
      written += static_cast<std::size_t>(n);
    }
    ::shutdown(peer_, SHUT_WR);
    TcpSocket socket(executor);
    socket.assign(boost::asio::ip::tcp::v4(), fds[0]);
    stream_.emplace(std::make_unique<ByteStream::Native>(std::move(socket)));
  }
  ~PeerStream() { ::close(peer_); }
  PeerStream(const PeerStream&) = delete;
  PeerStream& operator=(const PeerStream&) = delete;

  ByteStream& stream() { return *stream_; }

 private:
  int peer_ = -1;
  std::optional<ByteStream> stream_;
};

}  // namespace halvero::fuzz
