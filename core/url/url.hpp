// URLs as browsers read them (the WHATWG URL Standard): parsing with the reasons for failure,
// host normalisation (lower case, international names to ASCII, IPv4 and IPv6 forms),
// serialisation, relative resolution, percent-encoding and application/x-www-form-urlencoded.
//
// Url::parse reads input that is not valid UTF-8 with U+FFFD in place of each invalid sequence;
// the encoders and setters work on bytes. Boost.URL follows RFC 3986 and writes different bytes
// for many inputs, so it is not used here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"

namespace halvero {

// What a URL's host is. `none` for URLs without one ("mailto:x", "foo:/p"); `empty` for an
// empty host ("file:///p", "foo:///p").
enum class HostKind { none, domain, ipv4, ipv6, opaque, empty };

// The percent-encode sets, each named with what it adds to the set it grows from. Every set
// holds the C0 controls and every byte above 0x7E.
enum class EncodeSet {
  c0_control,
  fragment,       // c0_control + space " < > `
  query,          // c0_control + space " # < >
  special_query,  // query + '
  path,           // query + ? ^ ` { }
  userinfo,       // path + / : ; = @ [ \ ] |
  component,      // userinfo + $ % & + ,
  form_urlencoded,  // component + ! ' ( ) ~ ; leaves only alphanumerics and * - . _
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;

class Url {
 public:
  // Parses an absolute URL. Failure reasons: "relative URL without a base", "empty host",
  // "invalid port number", "invalid IPv4 address", "invalid IPv6 address", "invalid domain
  // character", "invalid international domain name", "URLs more than 4 GB are not supported".
  // A domain with non-ASCII characters goes through UTS #46 (non-transitional, with the Bidi and
  // joiner rules, without the hyphen, length and STD3 rules) and fails as "invalid international
  // domain name" where it refuses the name (a disallowed character such as U+FFFD, a label
  // "xn--" that does not decode, a broken Bidi or joiner rule); an all-ASCII domain is only
  // lower-cased.
  static Result<Url> parse(std::string_view input);

  // The whole URL as text.
  std::string href() const;

  // Lower case, without the ":".
  std::string_view scheme() const { return scheme_; }
  // http, https, ws, wss, ftp and file: the schemes with an authority the standard knows.
  bool is_special() const;
  // Percent-encoded as in the URL; empty when absent.
  std::string_view username() const { return username_; }
  std::string_view password() const { return password_; }
  // The host as serialised: a domain in lower-case ASCII, an IPv4 address in dotted decimal,
  // an IPv6 address in square brackets; empty when there is no host.
  std::string_view host() const { return host_; }
  HostKind host_kind() const { return host_kind_; }
  // The port written in the URL; none when absent or equal to the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // port(), else the scheme's default (80 http/ws, 443 https/wss, 21 ftp); none otherwise.
  std::optional<std::uint16_t> port_or_known_default() const;
  // The host, then ":" and the port when the URL has one ("example.com:8080", "[::1]").
  std::string host_and_port() const;
  // The serialised path: "/" and segments, or the opaque path of URLs such as "mailto:x".
  std::string path() const;
  // True for URLs whose path is opaque text ("mailto:x", "data:,x"); they cannot be a base.
  bool has_opaque_path() const { return opaque_path_; }
  // Without the leading "?" / "#"; none when the URL has none ("http://a/?" has an empty one).
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  // path() followed by "?" and the query when there is one: an HTTP request target.
  std::string path_and_query() const;

  // Set the percent-encoded (userinfo set) name or password. Return false and change nothing
  // when the URL cannot carry credentials: no host, an empty host, or the file scheme.
  bool set_username(std::string_view username);
  bool set_password(std::string_view password);
  // Replaces the host (a host only, no port). Fails with "a cannot-be-a-base URL doesn't have
  // a host to set" for an opaque path, "empty host" when a special scheme other than file gets
  // an empty host (or a URL with credentials or a port would lose its host), or the host
  // parser's reasons.
  Status<> set_host(std::string_view host);
  // Sets the query, percent-encoding it with the query set (special_query for special
  // schemes); none removes it.
  void set_query(std::optional<std::string_view> query);
  // Sets the query to form_urlencoded_serialize(pairs); an empty list removes it.
  void set_query_pairs(const FormPairs& pairs);

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class UrlParser;
  Url() = default;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;
  HostKind host_kind_ = HostKind::none;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  // Segments; an opaque path is a single entry holding its text.
  std::vector<std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Resolves a reference (absolute, network-path, path or query/fragment only) against `base`,
// as browsers do for links and redirects. Fails with the reasons of Url::parse other than
// "relative URL without a base", or with "relative URL with a cannot-be-a-base base" when
// `base` has an opaque path ("mailto:x") and `relative` is more than a fragment.
Result<Url> join(const Url& base, std::string_view relative);

// Every byte of `text` in `set` becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text, EncodeSet set);
// Decodes every "%" followed by two hexadecimal digits; any other "%" stays as it is. The
// result is bytes and may not be UTF-8.
std::string percent_decode(std::string_view text);

// Splits application/x-www-form-urlencoded bytes at "&" (empty pieces skipped) into name and
// value at the first "=" ("a" gives ("a", "")), reads "+" as a space, percent-decodes, and
// replaces invalid UTF-8 with U+FFFD. Never fails.
FormPairs form_urlencoded_parse(std::string_view bytes);
// "name=value" joined by "&", names and values encoded with the form_urlencoded set and a
// space written as "+".
std::string form_urlencoded_serialize(const FormPairs& pairs);

}  // namespace halvero
