// The Asio stream behind a ByteStream, for the code that runs a protocol over it. Beast's
// algorithms are templates over a concrete AsyncReadStream/AsyncWriteStream, so they visit
// `stream` and run over whichever alternative it holds:
//   std::visit([&](auto& s) { ... http::async_read(s, ...) ... }, native.stream);
// A variant (rather than a type-erased stream) keeps the hot read and write paths free of an
// extra indirection and lets Beast see TLS streams as such.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <utility>
#include <variant>

#include "core/engine/hop_connect.hpp"

namespace halvero {

using TcpSocket = boost::asio::ip::tcp::socket;
using TlsSocket = boost::asio::ssl::stream<TcpSocket>;

struct ByteStream::Native {
  explicit Native(TcpSocket tcp) : stream(std::in_place_type<TcpSocket>, std::move(tcp)) {}
  explicit Native(TlsSocket tls) : stream(std::in_place_type<TlsSocket>, std::move(tls)) {}

  std::variant<TcpSocket, TlsSocket> stream;
};

}  // namespace halvero
