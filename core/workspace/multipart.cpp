/*
 * Builds the body to send when a request's text body refers to files, and gives an empty optional
 * when the body needs no such replacement. With a boundary in the Content-Type, the body is cut
 * into lines and reassembled with CRLF line ends, and a part whose content is a single file
 * reference gets that file's bytes instead. Without a boundary, a body that is one lone reference
 * becomes the file's content. The first file error ends the work and is returned in place of a
 * body.
 */
#include "core/workspace/multipart.hpp"

#include <algorithm>
#include <vector>

#include "core/workspace/body_files.hpp"
#include "core/base/text.hpp"
#include "core/base/white_space.hpp"

namespace halvero {
namespace {

constexpr std::string_view crlf = "\r\n";

bool is_blank_line(std::string_view line) { return trim_white_space(line).empty(); }

// The first enabled Content-Type header's value.
std::optional<std::string_view> content_type(const RequestSpec& spec) {
  for (const KeyValue& header : spec.headers) {
    if (header.enabled && equal_ignoring_ascii_case(header.name, "content-type")) return std::string_view(header.value);
  }
  return std::nullopt;
}

// Every line, a final "\n" giving a last empty one, each without one trailing "\r".
std::vector<std::string_view> part_lines(std::string_view body) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    // Dropping the "\r" lets "a\r\nb" and "a\nb" give the same lines, so the CRLF added on output
    // is never doubled.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    body.remove_prefix(end + 1);
  }
}

// One object serves one run: the output, the first-line flag and the running file total are never
// reset, and the result is moved out. The base is held as a view, so its text must outlive the
// object.
class Assembly {
 public:
  Assembly(std::string boundary, std::string_view base, std::uint64_t limit)
      : delimiter_("--" + std::move(boundary)), base_(base), limit_(limit) {}

  Result<std::string, BodyFileError> run(std::string_view body) {
    const std::vector<std::string_view> lines = part_lines(body);
    out_.reserve(body.size());
    std::size_t i = 0;
    while (i < lines.size()) {
      // Only an exact delimiter opens a part. The closing "--b--" differs from "--b", so it is
      // copied as an ordinary line.
      if (trim_end(lines[i]) == delimiter_) {
        auto next = part(lines, i);
        if (!next) return fail(std::move(next).error());
        i = *next;
      } else {
        other_line(lines[i]);
        ++i;
      }
    }
    // A body ending in "--b--" gains its final CRLF here; one ending in "--b--\n" already got it
    // from the empty last line.
    if (out_.ends_with(delimiter_ + "--")) out_ += crlf;
    return std::move(out_);
  }

 private:
  // The break goes before a line, not after it, so exactly one CRLF stands between a part's
  // content and the next delimiter.
  void line_break() {
    if (!first_) out_ += crlf;
  }

  void other_line(std::string_view line) {
    // The flag stays true here, so blank lines at the top of the body leave no trace in the
    // output.
    if (first_ && is_blank_line(line)) return;
    line_break();
    out_ += line;
    first_ = false;
  }

  // Writes the part opened at `open`; gives the index of the line where its content stops.
  Result<std::size_t, BodyFileError> part(const std::vector<std::string_view>& lines, std::size_t open) {
    line_break();
    out_ += delimiter_;
    first_ = false;
    std::size_t after_headers = open + 1;
    while (after_headers < lines.size() && !is_blank_line(lines[after_headers])) ++after_headers;
    const std::size_t content = std::min(after_headers + 1, lines.size());
    // A prefix test, so the closing delimiter stops the content too. The result is at least `open
    // + 1`, which keeps the loop in `run` advancing.
    std::size_t end = content;
    while (end < lines.size() && !trim_end(lines[end]).starts_with(delimiter_)) ++end;

    for (std::size_t h = open + 1; h < after_headers; ++h) {
      out_ += crlf;
      out_ += lines[h];
    }
    std::optional<std::string_view> reference;
    std::size_t last_filled = content;
    std::size_t filled = 0;
    for (std::size_t c = content; c < end; ++c) {
      if (is_blank_line(lines[c])) continue;
      ++filled;
      last_filled = c;
      // Overwritten at each non-blank line, so it is meaningful only when `filled` ends at 1.
      reference = body_file_ref(lines[c]);
    }
    if (filled == 1 && reference) {
      if (auto written = file_content(lines, open + 1, after_headers, *reference); !written) {
        return fail(std::move(written).error());
      }
      return end;
    }
    out_ += crlf;
    if (filled > 0) {
      // Blank lines before the text are kept, those after the last non-blank line are dropped.
      for (std::size_t c = content; c <= last_filled; ++c) {
        out_ += crlf;
        out_ += lines[c];
      }
    }
    return end;
  }

  Status<BodyFileError> file_content(const std::vector<std::string_view>& lines, std::size_t first_header,
                                     std::size_t after_headers, std::string_view reference) {
    bool typed = false;
    for (std::size_t h = first_header; h < after_headers; ++h) {
      typed |= ascii_lower(lines[h]).starts_with("content-type:");
    }
    if (!typed) {
      out_ += crlf;
      out_ += "Content-Type: ";
      out_ += mime_for_extension(reference);
    }
    auto bytes = read_body_file(reference, base_, limit_);
    if (!bytes) return fail(std::move(bytes).error());
    // The limit applies to each file and to their sum: with a limit of 10, two files of 6 fail at
    // the second, with a total of 12.
    total_ += bytes->size();
    if (total_ > limit_) {
      return fail(BodyFileError{BodyFileError::Kind::TooLarge, "The files in this body", format_byte_size(total_),
                                format_byte_size(limit_)});
    }
    // The first CRLF ends the last header line, the second forms the blank line before the
    // content. The bytes follow unchanged, without line end conversion.
    out_ += crlf;
    out_ += crlf;
    out_ += *bytes;
    return ok_unit;
  }

  const std::string delimiter_;
  const std::string_view base_;
  const std::uint64_t limit_;
  std::string out_;
  bool first_ = true;
  std::uint64_t total_ = 0;
};

}  // namespace

Result<std::optional<std::string>, BodyFileError> build_multipart_body(const RequestSpec& spec, std::string_view base,
                                                                       std::uint64_t limit) {
  if (!spec.body) return std::optional<std::string>();
  const auto type = content_type(spec);
  std::optional<std::string> boundary = type ? multipart_boundary(*type) : std::nullopt;
  if (boundary) {
    auto assembled = Assembly(std::move(*boundary), base, limit).run(*spec.body);
    if (!assembled) return fail(std::move(assembled).error());
    return std::optional<std::string>(std::move(assembled).value());
  }
  const std::vector<std::string_view> lines = body_lines(*spec.body);
  if (!has_single_non_blank_line(lines)) return std::optional<std::string>();
  for (std::string_view line : lines) {
    if (is_blank_line(line)) continue;
    const auto reference = body_file_ref(line);
    if (!reference) return std::optional<std::string>();
    auto bytes = read_body_file(*reference, base, limit);
    if (!bytes) return fail(std::move(bytes).error());
    return std::optional<std::string>(std::move(bytes).value());
  }
  return std::optional<std::string>();
}

}  // namespace halvero
