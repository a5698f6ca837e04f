/*
 * Persuades a connected proxy to pass a byte stream on to the target, so that the caller can go on
 * as if it had dialled the target itself. The entry point at the bottom picks the SOCKS5
 * handshake, an HTTP CONNECT exchange or no exchange at all. Both protocols build their requests
 * with pure string functions and share the two loops that write and read whole messages. Replies
 * are read to their exact end and no further, since the next byte in the stream belongs to the
 * target. I/O errors travel as error codes or are worded on the spot, and leave as a TunnelError.
 */
#include "core/engine/proxy/proxy_tunnel.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>
#include <utility>

#include "core/engine/engine_error.hpp"
#include "core/json/json.hpp"
#include "core/base/text.hpp"
#include "core/base/white_space.hpp"

namespace halvero {
namespace {

// An I/O step of the tunnel failed: the stream's error, or an end of stream before the bytes
// that were due.
using IoStatus = Status<std::error_code>;

// A read of zero bytes carries no error of its own, so this one stands in for it and gives the
// SOCKS messages a text to show.
std::error_code early_end() { return boost::asio::error::make_error_code(boost::asio::error::eof); }

// Loops because one write may take only part of the bytes. The view is not a copy: the bytes
// behind it must stay alive until the task completes. Empty input succeeds without touching the
// stream.
Task<IoStatus> write_all(ByteStream& stream, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = co_await stream.write_some(std::span<const char>(bytes.data(), bytes.size()));
    if (!written) co_return fail(written.error());
    bytes.remove_prefix(*written);
  }
  co_return ok_unit;
}

// Returns exactly `count` bytes or an error, never a short string, so callers can index into the
// result without checking its size. Each read asks only for what is still due, which leaves later
// bytes in the stream.
Task<Result<std::string, std::error_code>> read_exactly(ByteStream& stream, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    auto read = co_await stream.read_some(std::span<char>(bytes.data() + filled, count - filled));
    if (!read) co_return fail(read.error());
    if (*read == 0) co_return fail(early_end());
    filled += *read;
  }
  co_return bytes;
}

// Adds no brackets, so an IPv6 host must go through connect_authority where the result is sent to
// a proxy.
std::string endpoint_words(std::string_view host, std::uint16_t port) {
  return std::string(host) + ":" + std::to_string(port);
}

TunnelError proxy_error(std::string message) { return TunnelError{std::string(codes::eproxy), std::move(message)}; }
TunnelError auth_error(std::string message) { return TunnelError{std::string(codes::eproxyauth), std::move(message)}; }

// ---- HTTP CONNECT -------------------------------------------------------------------------

constexpr std::size_t kMaxConnectReply = 16385;

// A colon in the host can only mean an IPv6 address here, and without brackets its end could not
// be told from the port: "::1" and 443 become "[::1]:443", while "example.com" and 443 become
// "example.com:443".
std::string connect_authority(std::string_view host, std::uint16_t port) {
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + std::to_string(port);
  return endpoint_words(host, port);
}

// The authorization value goes out as it is, because for an HTTP proxy it already includes the
// scheme word. The last line break makes the empty line that ends the request head.
std::string connect_request(const std::string& authority, const std::optional<std::string>& authorization) {
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (authorization) request += "Proxy-Authorization: " + *authorization + "\r\n";
  return request + "\r\n";
}

// The words of a line separated by white space; only the first `wanted` are looked for.
std::vector<std::string_view> leading_words(std::string_view line, std::size_t wanted) {
  // The words are views into `line`, so they are valid only as long as the text behind it.
  std::vector<std::string_view> words;
  std::string_view rest = trim_white_space(line);
  while (!rest.empty() && words.size() < wanted) {
    // The last word has no white space after it; the minimum then makes the word end where the
    // text ends.
    const std::size_t end = std::min(find_white_space(rest), rest.size());
    words.push_back(rest.substr(0, end));
    rest = trim_white_space(rest.substr(end));
  }
  return words;
}

// The status code of the reply's first line: its second word as a number from 0 to 65535,
// with an optional "+" in front.
std::optional<std::uint16_t> status_of(std::string_view first_line) {
  // For "HTTP/1.1 200 Connection established" the words are "HTTP/1.1" and "200", giving 200. A
  // line with a single word has no status.
  const std::vector<std::string_view> words = leading_words(first_line, 2);
  if (words.size() < 2) return std::nullopt;
  std::string_view digits = words[1];
  // from_chars takes no plus sign, so it is removed first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint16_t status = 0;
  const char* last = digits.data() + digits.size();
  const auto [end, error] = std::from_chars(digits.data(), last, status);
  // The whole word must be digits: "200x" stops before its end, and "70000" does not fit 16 bits,
  // so both count as no status.
  if (digits.empty() || error != std::errc() || end != last) return std::nullopt;
  return status;
}

// Without a line feed the whole head is the line, because substr accepts npos as a length. The
// result is a view into `head`.
std::string_view first_line_of(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Reads the reply head one byte at a time, so that whatever follows it stays in the stream.
Task<Result<std::string, TunnelError>> read_connect_reply(ByteStream& stream, const ProxyAddress& proxy) {
  std::string head;
  char byte = 0;
  for (;;) {
    auto read = co_await stream.read_some(std::span<char>(&byte, 1));
    if (!read) {
      co_return fail(proxy_error("The proxy " + endpoint_words(proxy.host, proxy.port) +
                                 " dropped the connection: " + read.error().message()));
    }
    if (*read == 0) {
      co_return fail(proxy_error("The proxy " + endpoint_words(proxy.host, proxy.port) +
                                 " closed the connection during CONNECT"));
    }
    // The end of the head is tested before the size, so a head whose final byte is number 16385 is
    // still accepted. The limit keeps a proxy that never sends the empty line from growing the
    // string without end.
    head.push_back(byte);
    if (head.ends_with("\r\n\r\n")) co_return head;
    if (head.size() == kMaxConnectReply) co_return fail(proxy_error("The proxy sent an oversized reply to CONNECT"));
  }
}

// Sends the request, reads the whole head and judges it by its status alone; the other header
// lines are not looked at. Each failure becomes a sentence that names the proxy or the target.
Task<Status<TunnelError>> http_connect(ByteStream& stream, const ProxyAddress& proxy, std::string_view host,
                                       std::uint16_t port) {
  const std::string authority = connect_authority(host, port);
  // The request is a temporary that write_all sees only as a view. It lives until the end of this
  // full expression, and so through the co_await.
  auto written = co_await write_all(stream, connect_request(authority, proxy.authorization));
  if (!written) {
    co_return fail(proxy_error("The proxy " + endpoint_words(proxy.host, proxy.port) +
                               " dropped the connection: " + written.error().message()));
  }
  auto head = co_await read_connect_reply(stream, proxy);
  if (!head) co_return fail(std::move(head).error());

  // The proxy may send any bytes, and the first line is quoted in an error message, so it is made
  // valid UTF-8 first. `first_line` points into `text`, which must therefore stay a named
  // variable.
  const std::string text = lossy_utf8(*head);
  const std::string_view first_line = first_line_of(text);
  const std::optional<std::uint16_t> status = status_of(first_line);
  // Any 2xx opens the tunnel. An unreadable status fails this test and the one for 407, and ends
  // as a refusal that quotes the line.
  if (status && *status >= 200 && *status <= 299) co_return ok_unit;
  if (status == 407) {
    co_return fail(auth_error("The proxy asked for credentials (407). Add them to the proxy address, like "
                              "http://user:pass@" +
                              endpoint_words(proxy.host, proxy.port)));
  }
  co_return fail(proxy_error("The proxy refused to connect to " + authority + ": " +
                             std::string(trim_white_space(first_line))));
}

// ---- SOCKS5 -------------------------------------------------------------------------------

constexpr char kSocksVersion = 5;
// The method numbers of the SOCKS5 greeting, both offered by the client and chosen by the proxy.
constexpr char kNoLogin = 0;
constexpr char kPasswordLogin = 2;
// The length of a field is sent as one byte, which can count no higher.
constexpr std::size_t kMaxSocksField = 255;

struct Login {
  std::string user;
  std::string password;
};

// Splits at the first colon, so a password may contain colons: "ann:a:b" gives the user "ann" and
// the password "a:b". Without a colon there is no login, and the greeting then offers only the
// method without one.
std::optional<Login> login_of(const ProxyAddress& proxy) {
  if (!proxy.authorization) return std::nullopt;
  const std::string& pair = *proxy.authorization;
  const std::size_t colon = pair.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return Login{pair.substr(0, colon), pair.substr(colon + 1)};
}

// Writes the length byte and then the bytes: "bob" becomes 3, 'b', 'o', 'b'. The cut must come
// before the length is written, so that the two agree.
void append_field(std::string& bytes, std::string_view field) {
  field = field.substr(0, kMaxSocksField);
  bytes.push_back(static_cast<char>(field.size()));
  bytes.append(field);
}

// RFC 1929: version 1, then the user name and the password, each with its length.
std::string login_request(const std::optional<Login>& login) {
  // Without a login both fields are empty and the request is the bytes 1, 0, 0. That happens when
  // a proxy picks password login although the greeting did not offer it.
  std::string request(1, '\x01');
  append_field(request, login ? std::string_view(login->user) : std::string_view());
  append_field(request, login ? std::string_view(login->password) : std::string_view());
  return request;
}

// CONNECT to the target: an IP literal as its address bytes, anything else as a name for the
// proxy to resolve.
std::string socks_connect_request(std::string_view host, std::uint16_t port) {
  // Version, the connect command and a reserved zero. The brace list keeps the zero byte, which a
  // C string literal would end at.
  std::string request = {kSocksVersion, '\x01', '\x00'};
  boost::system::error_code not_literal;
  const std::string text(host);
  const auto v4 = boost::asio::ip::make_address_v4(text, not_literal);
  if (!not_literal) {
    request.push_back('\x01');
    for (unsigned char b : v4.to_bytes()) request.push_back(static_cast<char>(b));
  } else if (const auto v6 = boost::asio::ip::make_address_v6(text, not_literal);
             !not_literal && v6.scope_id() == 0 && text.find('%') == std::string::npos) {
    request.push_back('\x04');
    for (unsigned char b : v6.to_bytes()) request.push_back(static_cast<char>(b));
  } else {
    request.push_back('\x03');
    append_field(request, host);
  }
  // The port goes high byte first: 8080 is 31 * 256 + 144.
  request.push_back(static_cast<char>(port >> 8));
  request.push_back(static_cast<char>(port & 0xFF));
  return request;
}

// Puts words to the reply codes that tell a user something; the rest share the general phrase.
// Zero means success and is handled before this is called.
std::string_view socks_reason(unsigned char reply) {
  switch (reply) {
    case 2: return "not allowed by its rules";
    case 3: return "network unreachable";
    case 4: return "host unreachable";
    case 5: return "connection refused";
    case 6: return "TTL expired";
    default: return "it refused";
  }
}

// The bytes of the bound address (and its port) that follow a reply of this address type.
Task<IoStatus> skip_bound_address(ByteStream& stream, unsigned char address_type) {
  // Two bytes of port follow every address, so IPv4 takes 4 + 2 and IPv6 16 + 2. The values are
  // not used, but left unread they would be taken for the first bytes from the target.
  std::size_t count = 2;
  if (address_type == 1) count = 6;
  if (address_type == 4) count = 18;
  if (address_type == 3) {
    auto length = co_await read_exactly(stream, 1);
    if (!length) co_return fail(length.error());
    // A name starts with its length. The cast to unsigned keeps lengths above 127 from turning
    // negative where char is signed.
    count = static_cast<unsigned char>((*length)[0]) + std::size_t{2};
  }
  auto skipped = co_await read_exactly(stream, count);
  if (!skipped) co_return fail(skipped.error());
  co_return ok_unit;
}

// Every step of the handshake: the proxy's verdict, or the I/O error that ended any of them.
Task<Result<Status<TunnelError>, std::error_code>> socks_steps(ByteStream& stream, const ProxyAddress& proxy,
                                                                std::string_view host, std::uint16_t port) {
  // The result has two layers: the outer error is a broken connection, which socks5_connect words
  // in one place, and the inner status is what the proxy decided. A refusal is thus an outer
  // success.
  const std::optional<Login> login = login_of(proxy);
  // With a login both methods are offered (5, 2, 0, 2) and the proxy chooses; without one only
  // method 0 is (5, 1, 0).
  const std::string greeting = login ? std::string{kSocksVersion, 2, kNoLogin, kPasswordLogin}
                                     : std::string{kSocksVersion, 1, kNoLogin};
  if (auto sent = co_await write_all(stream, greeting); !sent) co_return fail(sent.error());
  auto choice = co_await read_exactly(stream, 2);
  if (!choice) co_return fail(choice.error());

  const char method = (*choice)[1];
  if (method == kPasswordLogin) {
    if (auto sent = co_await write_all(stream, login_request(login)); !sent) co_return fail(sent.error());
    auto verdict = co_await read_exactly(stream, 2);
    if (!verdict) co_return fail(verdict.error());
    // Zero accepts the login; every other value rejects it.
    if ((*verdict)[1] != 0)
      co_return Status<TunnelError>(fail(auth_error("The SOCKS proxy rejected the username or password")));
  } else if (method != kNoLogin) {
    co_return Status<TunnelError>(fail(auth_error("The SOCKS proxy wants a login method Halvero doesn't support")));
  }

  if (auto sent = co_await write_all(stream, socks_connect_request(host, port)); !sent) co_return fail(sent.error());
  // Only the fixed part is read here, because the fourth byte, the address type, decides how much
  // follows.
  auto reply = co_await read_exactly(stream, 4);
  if (!reply) co_return fail(reply.error());
  const auto code = static_cast<unsigned char>((*reply)[1]);
  // On a refusal the rest of the reply stays unread, as the stream is of no further use for a
  // tunnel.
  if (code != 0) {
    co_return Status<TunnelError>(fail(proxy_error("The SOCKS proxy couldn't reach " + endpoint_words(host, port) +
                                                   ": " + std::string(socks_reason(code)))));
  }
  if (auto skipped = co_await skip_bound_address(stream, static_cast<unsigned char>((*reply)[3])); !skipped) {
    co_return fail(skipped.error());
  }
  co_return Status<TunnelError>(ok_unit);
}

Task<Status<TunnelError>> socks5_connect(ByteStream& stream, const ProxyAddress& proxy, std::string_view host,
                                         std::uint16_t port) {
  auto outcome = co_await socks_steps(stream, proxy, host, port);
  if (!outcome) {
    co_return fail(proxy_error("The SOCKS proxy " + endpoint_words(proxy.host, proxy.port) +
                               " dropped the connection: " + outcome.error().message()));
  }
  // The steps ran without an I/O error, so the inner status is the answer, be it success or a
  // refusal.
  co_return std::move(outcome).value();
}

}  // namespace

// `stream`, `proxy` and the text behind `host` are used across suspensions without being copied,
// so the caller must keep them alive until the task completes.
Task<Status<TunnelError>> open_proxy_tunnel(ByteStream& stream, const ProxyAddress& proxy, std::string_view host,
                                            std::uint16_t port, bool tunnel) {
  if (proxy.is_socks) co_return co_await socks5_connect(stream, proxy, host, port);
  if (!tunnel) co_return ok_unit;
  co_return co_await http_connect(stream, proxy, host, port);
}

}  // namespace halvero
