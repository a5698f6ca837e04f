/*
 * Parses, resolves, edits and writes URLs the way browsers do, and holds the percent and form
 * encodings this needs. Url::parse and join both clean the input and hand it to UrlParser, a state
 * machine that fills a Url one component at a time; its host states go through parse_host, which
 * set_host uses as well. Components are stored already encoded, so href() only puts separators
 * between them. Whatever writes a component must therefore encode it first, with the set that
 * belongs to that component. Failures travel back as fixed texts in a Result.
 */
#include "core/url/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <limits>

#include "core/base/text.hpp"
#include "core/json/json.hpp"

namespace halvero {
namespace {

// Lies outside the byte range 0 to 255, so the end of input can go through the same comparisons as
// a character.
constexpr int kEof = -1;

constexpr const char* kEmptyHost = "empty host";
constexpr const char* kInvalidIdn = "invalid international domain name";
constexpr const char* kInvalidPort = "invalid port number";
constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidDomainCharacter = "invalid domain character";
constexpr const char* kNoBase = "relative URL without a base";
constexpr const char* kCannotBeABaseBase = "relative URL with a cannot-be-a-base base";
constexpr const char* kNoHostToSet = "a cannot-be-a-base URL doesn't have a host to set";
constexpr const char* kTooLong = "URLs more than 4 GB are not supported";

constexpr bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }
constexpr bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a digit that is_hex accepts. Setting bit 0x20 folds upper to lower case, so 'B' becomes
// 'b' and gives 11.
constexpr int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
constexpr char lower_letter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// What each set adds to the C0 controls and the bytes above 0x7E.
constexpr std::string_view kSetExtras[] = {
    "",
    " \"<>`",
    " \"#<>",
    " \"#<>'",
    " \"#<>?^`{}",
    " \"#<>?^`{}/:;=@[\\]|",
    " \"#<>?^`{}/:;=@[\\]|$%&+,",
    " \"#<>?^`{}/:;=@[\\]|$%&+,!'()~",
};

// Built at compile time, one row for each entry of kSetExtras. EncodeSet values index the rows
// directly, so the enumerators and the strings must stay in the same order.
constexpr auto kSetTables = [] {
  std::array<std::array<bool, 128>, std::size(kSetExtras)> tables{};
  for (std::size_t set = 0; set < tables.size(); ++set) {
    for (int c = 0; c < 0x20; ++c) tables[set][c] = true;
    tables[set][0x7F] = true;
    for (char c : kSetExtras[set]) tables[set][static_cast<unsigned char>(c)] = true;
  }
  return tables;
}();

// The test for 0x80 must come first: the rows have 128 entries, and a higher byte would index past
// the end.
bool in_set(unsigned char byte, EncodeSet set) {
  return byte >= 0x80 || kSetTables[static_cast<std::size_t>(set)][byte];
}

// Writes one byte, as "%" and two upper-case digits when the set holds it: a space becomes "%20".
// A "%" stays as it is in the sets that lack it, path and userinfo among them, so escapes already
// present in a URL are not encoded twice.
void append_encoded(std::string& out, int byte, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto b = static_cast<unsigned char>(byte);
  if (in_set(b, set)) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  } else {
    out += static_cast<char>(b);
  }
}

// Works byte by byte, so "é" in UTF-8 comes out as "%C3%A9". The cast keeps bytes above 0x7F from
// turning negative where char is signed.
void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
}

// Also the source for is_special_scheme. The scheme must be in lower case already, which the
// parser sees to while it reads it.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" is named apart because it is special without having a default port.
bool is_special_scheme(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

// ---- hosts ------------------------------------------------------------------------------

struct Host {
  HostKind kind = HostKind::empty;
  std::string text;
};

bool is_forbidden_host_byte(unsigned char c) {
  // The length is given explicitly because the list starts with a NUL, at which a plain literal
  // would end.
  static constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Stricter than the host check because a domain has been percent-decoded by now: a "%" still
// present, as in "a%zz", was not a valid escape.
bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F;
}

bool has_forbidden_domain_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return is_forbidden_domain_byte(static_cast<unsigned char>(c)); });
}

// A part of an IPv4 address: decimal, octal with a leading "0", or hexadecimal after "0x".
// Values above 2^32 are clamped there, which keeps every range check of the caller exact.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  // An empty part is no number, which makes "1..2" fail in parse_ipv4. A bare "0x" passes and
  // counts as 0, since its prefix is removed after this test.
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const bool fits = radix == 16 ? is_hex(c) : radix == 10 ? is_digit(c) : (c >= '0' && c <= '7');
    if (!fits) return std::nullopt;
    // The clamp also prevents overflow: the value before a step is at most 2^32, and times 16 plus
    // 15 that fits easily in 64 bits.
    value = std::min<std::uint64_t>(value * radix + hex_value(c), std::uint64_t{1} << 32);
  }
  return value;
}

// Whether a domain must be read as an IPv4 address: its last label (ignoring one trailing
// dot) is decimal digits or any other valid IPv4 number such as "0x".
bool ends_in_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_at(domain, '.');
  // "1.2.3.4." splits into five parts with an empty last one, which is dropped so that "4"
  // decides. Empty text has a single empty part and is no number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Decimal digits count even where they form no valid number: "a.09" is sent to parse_ipv4 and
  // refused there, because 9 is not octal, instead of passing as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
  return ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view text) {
  std::vector<std::string_view> parts = split_at(text, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const std::optional<std::uint64_t> number = ipv4_number(part);
    if (!number) return fail(kInvalidIpv4);
    numbers.push_back(*number);
  }
  const std::size_t last = numbers.size() - 1;
  for (std::size_t i = 0; i < last; ++i) {
    if (numbers[i] > 255) return fail(kInvalidIpv4);
  }
  // The limit for the last part is 256 with four parts, 65536 with three and 2^32 with one. Values
  // clamped by ipv4_number equal 2^32 and are thus refused even in the one-part case.
  if (numbers[last] >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail(kInvalidIpv4);
  std::uint64_t address = numbers[last];
  // Earlier parts go to the top bytes in order: part 0 is shifted by 24 bits, part 1 by 16, part 2
  // by 8.
  for (std::size_t i = 0; i < last; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Reads the text between the brackets. Pieces are stored from the left as they come, and
// `compress` remembers the index just after a "::"; once the input ends, the pieces read after it
// are moved to the right end. Without a "::" exactly eight pieces are required.
Result<Ipv6> parse_ipv6(std::string_view text) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end yields kEof, so the lookahead below needs no bounds checks.
  const auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : kEof; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail(kInvalidIpv6);
    p += 2;
    // The "::" takes up one piece itself, so it stands for at least one zero piece. For "::1" both
    // `piece` and `compress` become 1, and the 1 is first stored at index 1.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return fail(kInvalidIpv6);
    if (at(p) == ':') {
      // A second "::" would leave the number of zeros in each gap undecided.
      if (compress) return fail(kInvalidIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces ("::ffff:1.2.3.4").
      if (length == 0) return fail(kInvalidIpv6);
      // The digits just read as hexadecimal belong to the first decimal number, so they are read
      // again from its start.
      p -= length;
      // The IPv4 part fills two pieces, so at most six may come before it.
      if (piece > 6) return fail(kInvalidIpv6);
      int numbers_seen = 0;
      while (at(p) != kEof) {
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return fail(kInvalidIpv6);
          ++p;
        }
        if (!is_digit(at(p))) return fail(kInvalidIpv6);
        std::optional<unsigned> part;
        while (is_digit(at(p))) {
          const unsigned digit = at(p) - '0';
          // Holds when a digit follows a number that is 0 so far: "0" passes, "04" fails.
          if (part == 0u) return fail(kInvalidIpv6);  // no leading zeros
          part = part ? *part * 10 + digit : digit;
          if (*part > 255) return fail(kInvalidIpv6);
          ++p;
        }
        // Two numbers share one piece: for 1.2 it is first 0x01, then 0x01 * 0x100 + 2 = 0x0102.
        // The piece index moves on after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail(kInvalidIpv6);
      // The inner loop runs to the end of the text and refuses anything after the fourth number,
      // so nothing is left to read here.
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", promises a piece that never comes. A "::" at the
      // end is taken by the branch at the top of the loop instead.
      if (at(p) == kEof) return fail(kInvalidIpv6);
    } else if (at(p) != kEof) {
      return fail(kInvalidIpv6);
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // The number of pieces read after the "::". They are swapped with the zeros at the right end,
    // last one first. For "::1" it is 1, and indexes 7 and 1 change places, which leaves the 1 in
    // the last piece.
    std::size_t swaps = piece - *compress;
    for (piece = 7; piece != 0 && swaps > 0; --piece, --swaps) {
      std::swap(address[piece], address[*compress + swaps - 1]);
    }
  } else if (piece != 8) {
    return fail(kInvalidIpv6);
  }
  return address;
}

// Lower-case hexadecimal pieces with the first longest run of two or more zero pieces
// written as "::".
std::string serialize_ipv6(const Ipv6& address) {
  // The index 8 means that no run was found. Starting the length at 1 and comparing with ">"
  // leaves a lone zero piece written as "0" and lets the first of two equal runs win:
  // 1:0:0:2:3:0:0:4 becomes "1::2:3:0:0:4".
  std::size_t best_start = 8;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_start = i;
      best_length = end - i;
    }
    i = end == i ? i + 1 : end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // After an earlier piece its own ":" is already written, so one more completes the "::".
      out += i == 0 ? "::" : ":";
      // One less than the run, since the loop's own increment adds the last step.
      i += best_length - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      // Skips leading zeros but writes the final digit in any case, so a zero piece gives "0" and
      // 0x0102 gives "102".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Hosts of schemes the standard does not know: kept as written, percent-encoding controls
// and non-ASCII bytes.
Result<Host> parse_opaque_host(std::string_view text) {
  // "%" is not forbidden here and the text is not decoded, so an escape such as "%41" stays in the
  // host as written.
  for (char c : text) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return fail(kInvalidDomainCharacter);
  }
  std::string out;
  append_encoded(out, text, EncodeSet::c0_control);
  return Host{out.empty() ? HostKind::empty : HostKind::opaque, std::move(out)};
}

// UTS #46 with the options browsers use for URLs: non-transitional (ß and ZWJ kept), the Bidi
// and joiner rules checked, and none of the stricter DNS syntax (STD3 characters, hyphen
// placement, label and name lengths). The object is immutable, so one serves every thread; it is
// never closed, so that a parse still running on some thread at exit cannot find it gone.
const UIDNA* uts46() {
  // Opened on the first call; initialisation of a local static is thread-safe. If ICU cannot open
  // it, the null result is kept too, and domains outside ASCII then fail with kInvalidIdn.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

// The errors ICU reports for the hyphen and length rules, which browsers do not apply.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                             UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                             UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// The host's domain in lower-case ASCII. An all-ASCII domain is only lower-cased: UTS #46 could
// give nothing else for it, and a label such as "xn--a" that does not decode is kept as browsers
// keep it. Any other domain goes through UTS #46 as a whole.
Result<std::string> domain_to_ascii(std::string_view domain) {
  if (is_ascii(domain)) return ascii_lower(domain);
  std::string text(domain);
  // ICU before 74 carries the older mapping of capital sharp s (U+1E9E) to "ss"; UTS #46 now maps
  // it to ß, as browsers do.
  static constexpr std::string_view kCapitalSharpS = "\u1E9E";
  // The search resumes at the replaced position because the replacement is a byte shorter than
  // what it replaces.
  for (std::size_t at = text.find(kCapitalSharpS); at != std::string::npos; at = text.find(kCapitalSharpS, at)) {
    text.replace(at, kCapitalSharpS.size(), "\u00DF");
  }
  const UIDNA* idna = uts46();
  // ICU takes lengths as signed 32-bit numbers, so longer text is refused before the cast.
  if (idna == nullptr || text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return fail(kInvalidIdn);
  }
  // Punycode rarely makes a name much longer; a second call gets the exact size when it does.
  std::string out(text.size() + 32, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, text.data(), static_cast<std::int32_t>(text.size()), out.data(),
                               static_cast<std::int32_t>(out.size()), &info, &status);
    // Must be tested before U_FAILURE, which counts an overflow as an error too. ICU returns the
    // length it needs along with this status, and the second attempt uses exactly that.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // Problems with the name arrive in info.errors while the status still says success, so both
    // are checked. With a buffer of exact size ICU only warns that there is no terminator, which
    // U_FAILURE lets pass.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return fail(kInvalidIdn);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return fail(kInvalidIdn);
}

Result<Host> parse_host(std::string_view text, bool opaque) {
  if (!text.empty() && text.front() == '[') {
    // The size test refuses a lone "[" and keeps the length passed to substr from wrapping around.
    if (text.size() < 2 || text.back() != ']') return fail(kInvalidIpv6);
    Result<Ipv6> address = parse_ipv6(text.substr(1, text.size() - 2));
    if (!address) return fail(std::move(address).error());
    return Host{HostKind::ipv6, serialize_ipv6(*address)};
  }
  if (opaque) return parse_opaque_host(text);
  const std::string domain = lossy_utf8(percent_decode(text));
  // Forbidden characters are looked for after the mapping, which turns some (a full-width "＜")
  // into ASCII ones.
  Result<std::string> ascii = domain_to_ascii(domain);
  if (!ascii) return fail(std::move(ascii).error());
  // The text can become empty only now, for example when it held nothing but soft hyphens, which
  // the mapping removes.
  if (ascii->empty()) return fail(kEmptyHost);
  if (has_forbidden_domain_byte(*ascii)) return fail(kInvalidDomainCharacter);
  if (ends_in_number(*ascii)) {
    Result<std::uint32_t> address = parse_ipv4(*ascii);
    if (!address) return fail(std::move(address).error());
    return Host{HostKind::ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::domain, std::move(ascii).value()};
}

// ---- paths ------------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// The letter must be a whole segment: "C|/x" and "C:" qualify, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  return text.size() == 2 || std::string_view("/\\?#").find(text[2]) != std::string_view::npos;
}

bool is_single_dot(std::string_view segment) { return segment == "." || ascii_lower(segment) == "%2e"; }

// Escaped dots count as dots, so "%2E%2e" climbs a level too. Such escapes reach this test
// unchanged because the path set does not encode "%".
bool is_double_dot(std::string_view segment) {
  const std::string lowered = ascii_lower(segment);
  return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

// Input as the parser reads it: no leading or trailing controls and spaces, no tabs or line
// breaks anywhere, valid UTF-8.
std::string prepare_input(std::string_view input) {
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  // Checked after the removal, since taking out a line break can bring the bytes of one character
  // together.
  return is_valid_utf8(out) ? out : lossy_utf8(out);
}

// Without a host there is nothing for a user name or password to stand in front of, and file URLs
// carry none.
bool cannot_have_credentials(const Url& url) {
  return url.host_kind() == HostKind::none || url.host_kind() == HostKind::empty || url.scheme() == "file";
}

}  // namespace

// ---- the parser -------------------------------------------------------------------------

// The basic URL parser: a state machine over the bytes of the prepared input. Every
// character it branches on is ASCII, so reading UTF-8 byte by byte gives the same result as
// reading code points.
class UrlParser {
 public:
  UrlParser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  // Feeds one byte per step and kEof after the last. A state that wants its character read again
  // by the next state moves p_ back by one, which cancels the increment of the loop.
  Result<Url> run() {
    const auto end = static_cast<std::ptrdiff_t>(input_.size());
    for (p_ = 0;; ++p_) {
      if (!step(p_ < end ? static_cast<unsigned char>(input_[p_]) : kEof)) return fail(error_);
      if (p_ >= end) return std::move(url_);
    }
  }

 private:
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  bool step(int c) {
    switch (state_) {
      case State::scheme_start: return scheme_start(c);
      case State::scheme: return scheme(c);
      case State::no_scheme: return no_scheme(c);
      case State::special_relative_or_authority: return special_relative_or_authority(c);
      case State::path_or_authority: return path_or_authority(c);
      case State::relative: return relative(c);
      case State::relative_slash: return relative_slash(c);
      case State::special_authority_slashes: return special_authority_slashes(c);
      case State::special_authority_ignore_slashes: return special_authority_ignore_slashes(c);
      case State::authority: return authority(c);
      case State::host: return host(c);
      case State::port: return port(c);
      case State::file: return file(c);
      case State::file_slash: return file_slash(c);
      case State::file_host: return file_host(c);
      case State::path_start: return path_start(c);
      case State::path: return path(c);
      case State::opaque_path: return opaque_path(c);
      case State::query: return query(c);
      case State::fragment: return fragment(c);
    }
    assert(false && "unknown parser state");
    return false;
  }

  bool failed(std::string reason) {
    error_ = std::move(reason);
    return false;
  }

  // Reads the scheme stored so far, so it gives a useful answer only once a state has set scheme_.
  bool special() const { return is_special_scheme(url_.scheme_); }
  bool remaining_starts_with(char c) const {
    return p_ + 1 < static_cast<std::ptrdiff_t>(input_.size()) && input_[p_ + 1] == c;
  }
  // Needs p_ within 0 and the input's size; at the end of input it gives an empty view.
  std::string_view from_pointer() const { return std::string_view(input_).substr(p_); }
  // The characters that end an authority or a path segment ("\" too in special URLs).
  bool ends_part(int c) const { return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\'); }
  bool base_is_file() const { return base_ != nullptr && base_->scheme_ == "file"; }

  void set_host(Host host) {
    url_.host_kind_ = host.kind;
    url_.host_ = std::move(host.text);
  }
  // Takes over everything between "//" and the path. The base's path and query are copied
  // separately because a reference starting with "/" keeps neither.
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.host_kind_ = base_->host_kind_;
    url_.port_ = base_->port_;
  }
  void start_query() {
    url_.query_.emplace();
    state_ = State::query;
  }
  void start_fragment() {
    url_.fragment_.emplace();
    state_ = State::fragment;
  }
  void shorten_path() {
    if (url_.scheme_ == "file" && url_.path_.size() == 1 && is_normalized_windows_drive_letter(url_.path_[0])) {
      return;
    }
    if (!url_.path_.empty()) url_.path_.pop_back();
  }

  bool scheme_start(int c) {
    if (is_alpha(c)) {
      buffer_ += lower_letter(static_cast<char>(c));
      state_ = State::scheme;
    } else {
      state_ = State::no_scheme;
      --p_;
    }
    return true;
  }

  bool scheme(int c) {
    if (is_alnum(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += lower_letter(static_cast<char>(c));
      return true;
    }
    if (c != ':') {  // not a scheme after all: read the whole input again as a relative URL
      buffer_.clear();
      state_ = State::no_scheme;
      // The loop's increment brings this to 0. The position is signed for the sake of this value.
      p_ = -1;
      return true;
    }
    url_.scheme_ = std::move(buffer_);
    buffer_.clear();
    if (url_.scheme_ == "file") {
      state_ = State::file;
    } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
      state_ = State::special_relative_or_authority;
    } else if (special()) {
      state_ = State::special_authority_slashes;
    } else if (remaining_starts_with('/')) {
      state_ = State::path_or_authority;
      ++p_;
    } else {
      url_.opaque_path_ = true;
      // An opaque path is a single string in path_[0]; opaque_path() and Url::path() rely on that
      // element being there.
      url_.path_.assign(1, std::string());
      state_ = State::opaque_path;
    }
    return true;
  }

  bool no_scheme(int c) {
    if (base_ == nullptr) return failed(kNoBase);
    if (base_->opaque_path_) {
      // Nothing can be resolved against an opaque path, so a reference may change no more than the
      // fragment.
      if (c != '#') return failed(kCannotBeABaseBase);
      url_.scheme_ = base_->scheme_;
      url_.opaque_path_ = true;
      url_.path_ = base_->path_;
      url_.query_ = base_->query_;
      start_fragment();
      return true;
    }
    state_ = base_is_file() ? State::file : State::relative;
    --p_;
    return true;
  }

  bool special_relative_or_authority(int c) {
    if (c == '/' && remaining_starts_with('/')) {
      state_ = State::special_authority_ignore_slashes;
      ++p_;
    } else {
      state_ = State::relative;
      --p_;
    }
    return true;
  }

  bool path_or_authority(int c) {
    if (c == '/') {
      state_ = State::authority;
    } else {
      state_ = State::path;
      --p_;
    }
    return true;
  }

  bool relative(int c) {
    // Must come before the test below, since special() looks at the scheme of the new URL.
    url_.scheme_ = base_->scheme_;
    if (c == '/' || (special() && c == '\\')) {
      state_ = State::relative_slash;
      return true;
    }
    copy_authority_from_base();
    url_.path_ = base_->path_;
    // An empty reference ends with this copy and so gives the base without its fragment. A "?"
    // keeps the path but starts a new query.
    url_.query_ = base_->query_;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url_.query_.reset();
      // Drops the last segment of the base: "x" against "/a/b" leaves "a" and gives "/a/x".
      shorten_path();
      state_ = State::path;
      --p_;
    }
    return true;
  }

  bool relative_slash(int c) {
    if (special() && (c == '/' || c == '\\')) {
      state_ = State::special_authority_ignore_slashes;
    } else if (c == '/') {
      state_ = State::authority;
    } else {
      copy_authority_from_base();
      state_ = State::path;
      --p_;
    }
    return true;
  }

  bool special_authority_slashes(int c) {
    state_ = State::special_authority_ignore_slashes;
    if (c == '/' && remaining_starts_with('/')) {
      ++p_;
    } else {
      --p_;
    }
    return true;
  }

  bool special_authority_ignore_slashes(int c) {
    if (c != '/' && c != '\\') {
      state_ = State::authority;
      --p_;
    }
    return true;
  }

  // Collects text until it is known whether an "@" follows. Up to the "@" it is credentials, which
  // are encoded and stored; what remains in the buffer when the authority ends is host and port,
  // and the host state reads that part again.
  bool authority(int c) {
    if (c == '@') {
      // Only the last "@" ends the credentials; an earlier one belongs to them.
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      // The first ":" splits user name from password, and the flag lasts across several "@".
      // "a:b:c@" gives the user "a" and the password "b%3Ac".
      for (char b : buffer_) {
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_encoded(password_token_seen_ ? url_.password_ : url_.username_, static_cast<unsigned char>(b),
                       EncodeSet::userinfo);
      }
      buffer_.clear();
    } else if (ends_part(c)) {
      if (at_sign_seen_ && buffer_.empty()) return failed(kEmptyHost);
      // Read what follows the credentials again, as the host.
      p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::host;
    } else {
      buffer_ += static_cast<char>(c);
    }
    return true;
  }

  bool host(int c) {
    // Colons inside brackets belong to an IPv6 address: in "[::1]:80" the host ends at the last
    // colon alone.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return failed(kEmptyHost);
      if (!take_host()) return false;
      state_ = State::port;
    } else if (ends_part(c)) {
      --p_;
      if (special() && buffer_.empty()) return failed(kEmptyHost);
      if (!take_host()) return false;
      state_ = State::path_start;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_ += static_cast<char>(c);
    }
    return true;
  }

  // Parses the buffer by the rules of the current scheme and empties it on success, as the port
  // state and the path states expect to start with an empty buffer.
  bool take_host() {
    Result<Host> parsed = parse_host(buffer_, !special());
    if (!parsed) return failed(std::move(parsed).error());
    set_host(std::move(parsed).value());
    buffer_.clear();
    return true;
  }

  bool port(int c) {
    if (is_digit(c)) {
      buffer_ += static_cast<char>(c);
      return true;
    }
    if (!ends_part(c)) return failed(kInvalidPort);
    if (!buffer_.empty()) {
      std::uint32_t number = 0;
      // The clamp at 65536 stops a long row of digits from overflowing while still marking it as
      // too large. Leading zeros do no harm: "0080" is 80.
      for (char digit : buffer_) number = std::min<std::uint32_t>(number * 10 + (digit - '0'), 65536);
      if (number > 65535) return failed(kInvalidPort);
      const auto port = static_cast<std::uint16_t>(number);
      url_.port_ = default_port(url_.scheme_) == port ? std::nullopt : std::optional(port);
      buffer_.clear();
    }
    state_ = State::path_start;
    --p_;
    return true;
  }

  bool file(int c) {
    url_.scheme_ = "file";
    set_host(Host{});
    if (c == '/' || c == '\\') {
      state_ = State::file_slash;
      return true;
    }
    if (!base_is_file()) {
      state_ = State::path;
      --p_;
      return true;
    }
    url_.host_ = base_->host_;
    url_.host_kind_ = base_->host_kind_;
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url_.query_.reset();
      // A reference that names its own drive replaces the whole base path; otherwise just the last
      // segment goes.
      if (starts_with_windows_drive_letter(from_pointer())) {
        url_.path_.clear();
      } else {
        shorten_path();
      }
      state_ = State::path;
      --p_;
    }
    return true;
  }

  bool file_slash(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::file_host;
      return true;
    }
    if (base_is_file()) {
      url_.host_ = base_->host_;
      url_.host_kind_ = base_->host_kind_;
      if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
          is_normalized_windows_drive_letter(base_->path_[0])) {
        url_.path_.push_back(base_->path_[0]);
      }
    }
    state_ = State::path;
    --p_;
    return true;
  }

  // Unlike authority and host, this state knows neither credentials nor ports: a ":" simply joins
  // the buffer, and parse_host refuses it unless it is part of a bracketed address.
  bool file_host(int c) {
    if (!(c == kEof || c == '/' || c == '\\' || c == '?' || c == '#')) {
      buffer_ += static_cast<char>(c);
      return true;
    }
    --p_;
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/x": the drive letter is the first path segment; the buffer carries it there.
      state_ = State::path;
      return true;
    }
    if (!buffer_.empty()) {
      if (!take_host()) return false;
      if (url_.host_ == "localhost") set_host(Host{});
    }
    state_ = State::path_start;
    return true;
  }

  bool path_start(int c) {
    if (special()) {
      state_ = State::path;
      if (c != '/' && c != '\\') --p_;
    } else if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      state_ = State::path;
      if (c != '/') --p_;
    }
    return true;
  }

  // Collects one segment, encoded, and settles it at a slash or at the end of the path. Dot
  // segments are resolved here, so path_ does not hold them.
  bool path(int c) {
    const bool slash = c == '/' || (special() && c == '\\');
    if (!(slash || c == kEof || c == '?' || c == '#')) {
      append_encoded(buffer_, c, EncodeSet::path);
      return true;
    }
    if (is_double_dot(buffer_)) {
      shorten_path();
      // A dot segment at the end leaves an empty segment behind, which keeps the closing slash:
      // "/a/b/.." gives "/a/".
      if (!slash) url_.path_.emplace_back();
    } else if (is_single_dot(buffer_)) {
      if (!slash) url_.path_.emplace_back();
    } else {
      // Stores "C|" as "C:", the form that the checks for a normalized drive letter in
      // shorten_path and file_slash look for.
      if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      url_.path_.push_back(std::move(buffer_));
    }
    // Needed after the move as well, because a moved-from string has no specified content.
    buffer_.clear();
    if (c == '?') start_query();
    if (c == '#') start_fragment();
    return true;
  }

  bool opaque_path(int c) {
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c == ' ') {
      // A space before the query or fragment is encoded so that it survives their removal.
      url_.path_[0] += remaining_starts_with('?') || remaining_starts_with('#') ? "%20" : " ";
    } else if (c != kEof) {
      append_encoded(url_.path_[0], c, EncodeSet::c0_control);
    }
    return true;
  }

  bool query(int c) {
    if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      // Besides the common characters, special URLs encode the apostrophe in a query, as "%27".
      append_encoded(*url_.query_, c, special() ? EncodeSet::special_query : EncodeSet::query);
    }
    return true;
  }

  bool fragment(int c) {
    if (c != kEof) append_encoded(*url_.fragment_, c, EncodeSet::fragment);
    return true;
  }

  std::string input_;
  const Url* base_;
  // Filled in as the states run and handed out by run() only when the whole input was accepted.
  Url url_;
  State state_ = State::scheme_start;
  std::ptrdiff_t p_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  // Once set, everything up to the last "@" goes to the password.
  bool password_token_seen_ = false;
  std::string error_;
};

namespace {

Result<Url> parse_url(std::string_view input, const Url* base) {
  // Tested on the raw input, before any copy of it is made.
  if (input.size() > std::numeric_limits<std::uint32_t>::max()) return fail(kTooLong);
  return UrlParser(prepare_input(input), base).run();
}

}  // namespace

// ---- Url ----------------------------------------------------------------------------------

Result<Url> Url::parse(std::string_view input) { return parse_url(input, nullptr); }

Result<Url> join(const Url& base, std::string_view relative) { return parse_url(relative, &base); }

std::string Url::href() const {
  std::string out = scheme_;
  out += ':';
  if (host_kind_ != HostKind::none) {
    out += "//";
    // A password without a user name still needs the "@", which gives ":pw@host".
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_and_port();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without it "web+x:/.//p" would read back with "p" as its host.
    out += "/.";
  }
  out += path_and_query();
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

// Gives nothing for "file" and for schemes the table does not list, unless the URL states a port.
std::optional<std::uint16_t> Url::port_or_known_default() const { return port_ ? port_ : default_port(scheme_); }

std::string Url::host_and_port() const {
  // IPv6 hosts are stored with their brackets, so the colon before the port stays unambiguous.
  std::string out = host_;
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

std::string Url::path() const {
  // Returned without a leading slash: the path of "mailto:a" is "a".
  if (opaque_path_) return path_.front();
  std::string out;
  for (const std::string& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

// Tells a missing query from an empty one: "x?" has an empty query, and href() writes its "?"
// again. The view points into this Url and lasts no longer than the stored query does.
std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

std::string Url::path_and_query() const {
  std::string out = path();
  if (query_) {
    out += '?';
    out += *query_;
  }
  return out;
}

// Returns false and changes nothing when the URL can carry no credentials. Escapes in the argument
// are kept, since the userinfo set leaves "%" alone; a literal "%" has to arrive as "%25".
bool Url::set_username(std::string_view username) {
  if (cannot_have_credentials(*this)) return false;
  username_.clear();
  append_encoded(username_, username, EncodeSet::userinfo);
  return true;
}

bool Url::set_password(std::string_view password) {
  if (cannot_have_credentials(*this)) return false;
  password_.clear();
  append_encoded(password_, password, EncodeSet::userinfo);
  return true;
}

// The new host is parsed completely before a member changes, so a failure leaves the URL as it
// was. A port in the argument is refused because ":" is forbidden in a host outside brackets.
Status<> Url::set_host(std::string_view host) {
  if (opaque_path_) return fail(kNoHostToSet);
  Host parsed;
  if (host.empty()) {
    if (is_special() && scheme_ != "file") return fail(kEmptyHost);
    // With an empty host, credentials or a port would have nothing to belong to.
    if (!username_.empty() || !password_.empty() || port_) return fail(kEmptyHost);
  } else {
    Result<Host> result = parse_host(host, !is_special());
    if (!result) return fail(std::move(result).error());
    parsed = std::move(result).value();
    if (scheme_ == "file" && parsed.text == "localhost") parsed = Host{};
  }
  host_kind_ = parsed.kind;
  host_ = std::move(parsed.text);
  return ok_unit;
}

// No value removes the query along with its "?"; an empty one leaves a bare "?". A "#" in the
// argument is encoded and so cannot start a fragment.
void Url::set_query(std::optional<std::string_view> query) {
  if (!query) {
    query_.reset();
    return;
  }
  query_.emplace();
  append_encoded(*query_, *query, is_special() ? EncodeSet::special_query : EncodeSet::query);
}

void Url::set_query_pairs(const FormPairs& pairs) {
  // The serialized form is already encoded and is stored as it is. No pairs give an empty string
  // and remove the query, while one pair of empty strings gives "=" and keeps it.
  std::string serialized = form_urlencoded_serialize(pairs);
  if (serialized.empty()) {
    query_.reset();
  } else {
    query_ = std::move(serialized);
  }
}

// ---- encodings ----------------------------------------------------------------------------

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  append_encoded(out, text, set);
  return out;
}

// Makes a single pass, so "%2541" gives "%41" and not "A". A "%" without two hexadecimal digits
// after it stays, as in "100%". The result may be invalid UTF-8, which callers that need text
// repair with lossy_utf8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

std::string decode_form_part(std::string_view part) {
  std::string plus_as_space(part);
  // Has to happen before the decoding: an escaped plus, "%2B", would otherwise turn into a space
  // too.
  std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
  return lossy_utf8(percent_decode(plus_as_space));
}

void append_form_encoded(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == ' ') {
      out += '+';
    } else {
      append_encoded(out, static_cast<unsigned char>(c), EncodeSet::form_urlencoded);
    }
  }
}

}  // namespace

// Splits each piece at its first "=": "a&b=1=2" gives ("a", "") and ("b", "1=2"). Empty pieces, as
// in "a&&b", are skipped, and repeated names are kept in order.
FormPairs form_urlencoded_parse(std::string_view bytes) {
  FormPairs pairs;
  for (std::string_view piece : split_at(bytes, '&')) {
    if (piece.empty()) continue;
    const std::size_t equals = piece.find('=');
    const std::string_view name = piece.substr(0, equals);
    // Without the test, npos + 1 would wrap to 0 and the name would be repeated as the value.
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    pairs.emplace_back(decode_form_part(name), decode_form_part(value));
  }
  return pairs;
}

std::string form_urlencoded_serialize(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Works as the test for the first pair because a pair writes at least its "=".
    if (!out.empty()) out += '&';
    append_form_encoded(out, name);
    out += '=';
    append_form_encoded(out, value);
  }
  return out;
}

}  // namespace halvero
