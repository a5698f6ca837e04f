#include "core/engine/pem.hpp"

#include "core/base/base64.hpp"

namespace halvero {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";
constexpr std::size_t kMaxSectionBytes = std::size_t{256} * 1024 * 1024;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string_view> PemReader::next_line() {
  while (!rest_.empty()) {
    const std::size_t end = rest_.find_first_of("\r\n");
    const std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    if (!line.empty()) return line;
  }
  return std::nullopt;
}

Result<std::optional<PemSection>> PemReader::next() {
  std::string_view begin;
  for (;;) {
    const std::optional<std::string_view> line = next_line();
    if (!line) return std::optional<PemSection>();
    begin = trim_blanks(*line);
    if (begin.starts_with(kBegin)) break;
  }
  std::string_view label = begin.substr(kBegin.size());
  if (!label.ends_with(kDashes) || label.size() == kDashes.size() || label[label.size() - 6] == '-') {
    return fail("illegal section start: " + std::string(begin));
  }
  label.remove_suffix(kDashes.size());
  const std::string end_line = "-----END " + std::string(label) + "-----";

  std::string base64;
  for (;;) {
    const std::optional<std::string_view> line = next_line();
    if (!line) return fail("missing section end marker: " + end_line);
    const std::string_view content = trim_blanks(*line);
    if (content == end_line) break;
    for (char c : content) {
      if (!is_blank(c)) base64.push_back(c);
    }
    if (base64.size() > kMaxSectionBytes) return fail("PEM section exceeds maximum allowed size of 256 MB");
  }
  auto der = decode_base64(base64);
  if (!der) return fail("base64 decode error: " + der.error());
  return std::optional<PemSection>(PemSection{std::string(label), std::move(der).value()});
}

}  // namespace halvero
