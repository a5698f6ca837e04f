#include "core/workspace/httpfile.hpp"

#include <algorithm>

#include "core/json/json.hpp"
#include "core/base/text.hpp"
#include "core/base/white_space.hpp"
#include "core/workspace/file_text.hpp"
#include "core/workspace/workspace_path.hpp"

namespace halvero {
namespace {

using Lines = std::span<const std::string_view>;

constexpr std::string_view kMethods[] = {"GET",   "PUT",   "SSE",    "POST",    "HEAD",    "GRPC",     "PATCH",
                                         "TRACE", "DELETE", "OPTIONS", "CONNECT", "GRAPHQL", "WEBSOCKET"};

std::string_view trim(std::string_view text) { return trim_white_space(text); }
bool blank(std::string_view text) { return trim(text).empty(); }

bool is_method_word(std::string_view upper) {
  return std::find(std::begin(kMethods), std::end(kMethods), upper) != std::end(kMethods);
}

// The text after the white-space character at `at`.
std::string_view after_white_space(std::string_view text, std::size_t at) {
  return text.substr(at + white_space_at(text, at));
}

std::string join(Lines lines, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += separator;
    joined += lines[i];
  }
  return joined;
}

// --- the directives of the preamble -------------------------------------------------------

void read_assertion(RequestSpec& spec, std::string_view remainder) {
  std::string_view v = trim(remainder);
  if (v.empty()) return;
  bool enabled = true;
  if (v.front() == '~') {
    enabled = false;
    v = trim_start(v.substr(1));
    if (v.empty()) return;
  }
  const std::size_t first = find_white_space(v);
  if (first == std::string_view::npos) return;
  const std::string_view target = trim(v.substr(0, first));
  const std::string_view rest = after_white_space(v, first);
  std::string_view op = trim(rest);
  std::string_view value;
  if (const std::size_t second = find_white_space(rest); second != std::string_view::npos) {
    op = trim(rest.substr(0, second));
    value = trim(after_white_space(rest, second));
  }
  if (target.empty() || op.empty()) return;
  spec.asserts.push_back(Assertion{std::string(target), std::string(op), std::string(value), enabled});
}

// A quoted value from just after its opening quote; `i` ends after the closing quote.
std::string quoted_value(std::string_view text, std::size_t& i, char quote) {
  std::string value;
  while (i < text.size() && text[i] != quote) {
    if (quote == '"' && text[i] == '\\' && i + 1 < text.size()) ++i;
    value += text[i++];
  }
  if (i < text.size()) ++i;
  return value;
}

StringMap read_auth_params(std::string_view text) {
  StringMap params;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t space = white_space_at(text, i)) {
      i += space;
      continue;
    }
    const std::size_t key_start = i;
    while (i < text.size() && text[i] != '=' && white_space_at(text, i) == 0) ++i;
    std::string key = ascii_lower(text.substr(key_start, i - key_start));
    if (key.empty()) {  // a "=" where a key should start
      ++i;
      continue;
    }
    std::replace(key.begin(), key.end(), '-', '_');
    std::string value;
    if (i + 1 < text.size() && text[i] == '=') {
      ++i;
      if (text[i] == '"' || text[i] == '\'') {
        const char quote = text[i++];
        value = quoted_value(text, i, quote);
      } else {
        const std::size_t value_start = i;
        while (i < text.size() && white_space_at(text, i) == 0) ++i;
        value = text.substr(value_start, i - value_start);
      }
    } else if (i < text.size()) {
      i += std::max<std::size_t>(white_space_at(text, i), 1);
    }
    // A setting without a value is the same as no setting wherever auth is applied, and the
    // writer leaves such settings out; so a later empty value clears an earlier one.
    if (value.empty()) {
      params.erase(key);
    } else {
      params.insert_or_assign(std::move(key), std::move(value));
    }
  }
  return params;
}

void read_auth(RequestSpec& spec, std::string_view remainder) {
  const std::string_view r = trim(remainder);
  if (r.empty()) {
    spec.auth.reset();
    return;
  }
  const std::size_t space = find_white_space(r);
  Auth auth{ascii_lower(r.substr(0, space)), {}};
  if (space != std::string_view::npos) auth.params = read_auth_params(after_white_space(r, space));
  spec.auth = std::move(auth);
}

void read_snippet(RequestSpec& spec, std::string_view remainder) {
  const std::string_view rest = trim_start(remainder);
  const std::size_t space = find_white_space(rest);
  const std::string_view name = rest.substr(0, space);
  if (name.empty()) return;
  const std::string_view written = space == std::string_view::npos ? "" : trim(after_white_space(rest, space));
  std::string text(written);
  if (written.starts_with('"')) {
    // JSON allows only these four after the closing quote; the trim above may have left others.
    if (auto decoded = parse_json(written); decoded && decoded->is_string()) text = decoded->get<std::string>();
  }
  spec.snippets.push_back(Snippet{std::string(name), std::move(text)});
}

// Pieces between spaces and commas, trimmed; blank pieces vanish. Request names are trimmed, so
// other white space at a piece's ends (a tab before a comma) can only be noise.
void append_ref_pieces(std::vector<std::string>& list, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ' || text[i] == ',') {
      if (const std::string_view piece = trim(text.substr(start, i - start)); !piece.empty()) list.emplace_back(piece);
      start = i + 1;
    }
  }
}

void append_import_paths(std::vector<std::string>& list, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',') {
      if (const std::string_view piece = trim(text.substr(start, i - start)); !piece.empty()) list.emplace_back(piece);
      start = i + 1;
    }
  }
}

void set_if_not_empty(std::optional<std::string>& field, std::string_view value) {
  if (!value.empty()) field = std::string(value);
}

// Applies the directive in a comment's text `c` (after its "#" or "//", trimmed). Returns false
// when the comment is a description line.
bool read_directive(RequestSpec& spec, std::string_view c) {
  if ((c.starts_with("@name ") || c.starts_with("@name=")) && c.size() > 5) {
    // "@name x", "@name=x" and "@name = x" name the same request; any white space around the
    // "=" separates, not just spaces.
    std::string_view value = c.substr(6);
    while (!value.empty()) {
      if (value.front() == '=') {
        value.remove_prefix(1);
      } else if (const std::size_t space = white_space_at(value, 0)) {
        value.remove_prefix(space);
      } else {
        break;
      }
    }
    value = trim(value);
    if (!value.empty()) {
      spec.refName = std::string(value);
      if (spec.name.empty()) spec.name = value;
    }
  } else if (c.starts_with("@operationName ") && c.size() >= 15) {
    set_if_not_empty(spec.operationName, trim(c.substr(15)));
  } else if (c.starts_with("@assert ") && c.size() >= 8) {
    read_assertion(spec, c.substr(8));
  } else if (c.starts_with("@auth ")) {
    read_auth(spec, c.substr(6));
  } else if (c.starts_with("@proto ")) {
    set_if_not_empty(spec.proto, trim(c.substr(7)));
  } else if (c.starts_with("@import-path ")) {
    append_import_paths(spec.importPaths, c.substr(13));
  } else if (c.starts_with("@snippet ")) {
    read_snippet(spec, c.substr(9));
  } else if (c.starts_with("@forceRef ")) {
    append_ref_pieces(spec.forceRefs, c.substr(10));
  } else if (c.starts_with("@ref ")) {
    append_ref_pieces(spec.refs, c.substr(5));
  } else if (c == "@auth") {
    spec.auth.reset();
  } else if (!c.starts_with('@')) {
    return false;
  }
  return true;
}

// A comment that is no directive: without its marker, one space after it and trailing space.
std::string_view description_line(std::string_view line) {
  std::string_view text = line.substr(line.front() == '#' ? 1 : 2);
  if (text.starts_with(' ')) text.remove_prefix(1);
  return trim_end(text);
}

// --- the request line, headers and body -------------------------------------------------------

// Reads the request line at `i` and its continuation lines; false when the block holds no
// request. `i` ends on the first line after them.
bool read_request_line(RequestSpec& spec, Lines lines, std::size_t& i) {
  const std::string_view t = trim(lines[i]);
  bool named = false;
  if (const std::size_t space = find_white_space(t); space != std::string_view::npos) {
    std::string word = ascii_upper(t.substr(0, space));
    if (is_method_word(word)) {
      spec.method = std::move(word);
      spec.url = strip_http_version(trim(after_white_space(t, space)));
      named = true;
    }
  }
  if (!named) {
    // A header line or a host with a port is no request line; a template may hold a colon.
    if (t.find(':') != std::string_view::npos && t.find("://") == std::string_view::npos && !t.starts_with("{{")) {
      return false;
    }
    if (is_method_word(ascii_upper(t))) return false;
    spec.method = "GET";
    spec.url = strip_http_version(t);
  }
  const std::size_t first_continuation = i + 1;
  for (++i; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty() || (line.front() != ' ' && line.front() != '\t') || blank(line)) break;
    spec.url += trim(line);
  }
  // The version ends the request line, also one continued over several lines.
  if (i > first_continuation) spec.url = std::string(strip_http_version(spec.url));
  return true;
}

// Reads header lines from `i`; true when a blank line ended them (a body may follow), with `i`
// on the line after it.
bool read_headers(RequestSpec& spec, Lines lines, std::size_t& i) {
  for (; i < lines.size(); ++i) {
    const std::string_view t = trim(lines[i]);
    if (t.empty()) {
      ++i;
      return true;
    }
    bool enabled = true;
    std::string_view header = t;
    if (t.starts_with("# @disabled")) {
      enabled = false;
      header = trim(t.substr(11));
    } else if (t.starts_with('#') || t.starts_with("//")) {
      continue;
    }
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    // A header without a name cannot be sent, and the writer leaves it out.
    const std::string_view name = trim(header.substr(0, colon));
    if (name.empty()) continue;
    spec.headers.push_back(KeyValue{std::string(name), std::string(trim(header.substr(colon + 1))), enabled});
  }
  return false;
}

// A response script (inline or a file) or a response reference ends the body.
bool ends_body(std::string_view line) {
  const std::string_view s = trim_start(line);
  if (s.starts_with("> {%") || s.starts_with(">{%")) return true;
  if (s.starts_with('>') && is_script_file_path(s.substr(1))) return true;
  return line.starts_with("<> ");
}

void read_body_and_handler(RequestSpec& spec, Lines lines, std::size_t i) {
  const std::size_t start = i;
  while (i < lines.size() && !ends_body(lines[i])) ++i;
  const std::string body = join(lines.subspan(start, i - start), "\n");
  if (const std::string_view kept = trim_end(body); !kept.empty()) spec.body = std::string(kept);
  if (i == lines.size()) return;
  const std::string_view end = trim(lines[i]);
  if (!end.starts_with('>')) return;
  const std::string_view rest = trim(end.substr(1));
  if (rest.size() >= 2 && rest.starts_with("{%")) {
    spec.postScript = read_script_block(lines, i, rest).first;
  } else if (auto path = is_script_file_path(rest)) {
    spec.postScript = std::string(*path);
  }
}

void finish_description(RequestSpec& spec, const std::vector<std::string_view>& description) {
  std::string text = join(description, "\n");
  const std::size_t first = text.find_first_not_of('\n');
  if (first == std::string::npos) return;
  text.erase(0, first);
  text.erase(text.find_last_not_of('\n') + 1);
  if (!blank(text)) spec.description = std::move(text);
}

// Splits the text into blocks at the "###" lines and calls visit(name, separated, lines) for
// each, in file order.
template <typename Visit>
void split_blocks(std::string_view text, Visit visit) {
  text = without_byte_order_mark(text);
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  for (std::size_t start = 0;;) {
    const std::size_t feed = text.find('\n', start);
    std::string_view line = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    // Returns at a line's end belong to its line end: CRLF, and the CR CR LF that a CRLF file
    // gets from one more conversion. Kept in a body or script line, such a return could not be
    // written back, since every line the writer emits ends in a lone line feed.
    while (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  const Lines all(lines);
  std::string_view name;
  bool separated = false;
  std::size_t block_start = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("###")) continue;
    visit(name, separated, all.subspan(block_start, i - block_start));
    name = trim(lines[i].substr(3));
    separated = true;
    block_start = i + 1;
  }
  visit(name, separated, all.subspan(block_start));
}

// One block; the variable lines of its preamble go to `variable_lines` when it is given.
std::optional<RequestSpec> parse_block(std::string_view name, Lines lines, std::vector<std::string>* variable_lines) {
  RequestSpec spec;
  spec.name = name;
  std::vector<std::string_view> description;
  std::size_t i = 0;
  bool found = false;
  while (i < lines.size() && !found) {
    const std::string_view t = trim(lines[i]);
    if (t.empty()) {
      ++i;
    } else if (t.front() == '<') {
      const std::string_view rest = trim(t.substr(1));
      if (rest.size() >= 2 && rest.starts_with("{%")) {
        auto [script, next] = read_script_block(lines, i, rest);
        spec.preScript = std::move(script);
        i = next;
      } else if (auto path = is_script_file_path(rest)) {
        spec.preScript = std::string(*path);
        ++i;
      } else {
        found = true;
      }
    } else if (t.front() == '#' || t.starts_with("//")) {
      if (!read_directive(spec, trim(t.substr(t.front() == '#' ? 1 : 2)))) description.push_back(description_line(t));
      ++i;
    } else if (t.front() == '@' && is_variable_line(t)) {
      if (variable_lines) variable_lines->emplace_back(lines[i]);
      ++i;
    } else {
      found = true;
    }
  }
  if (!found || !read_request_line(spec, lines, i)) return std::nullopt;
  if (read_headers(spec, lines, i)) read_body_and_handler(spec, lines, i);
  finish_description(spec, description);
  return spec;
}

bool is_variable_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// --- the writer ------------------------------------------------------------------------------

bool has_text(const std::optional<std::string>& text) { return text && !blank(*text); }

// The text split at line feeds, a carriage return before each removed; a final line feed
// gives no extra line and an empty text no line at all.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, feed - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = feed + 1;
  }
  return lines;
}

void write_auth_value(std::string& out, std::string_view value) {
  if (!holds_white_space(value) && value.find_first_of("\"'") == std::string_view::npos) {
    out += value;
    return;
  }
  out += '"';
  for (const char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// The snippet name with every run of white space turned into one "-", none at the ends.
std::string snippet_name(std::string_view name) {
  std::string joined;
  std::size_t i = 0;
  while (i < name.size()) {
    if (const std::size_t space = white_space_at(name, i)) {
      i += space;
      continue;
    }
    const std::size_t end = std::min(find_white_space(name, i), name.size());
    if (!joined.empty()) joined += '-';
    joined += name.substr(i, end - i);
    i = end;
  }
  return joined;
}

void write_line(std::string& out, std::string_view prefix, std::string_view text) {
  out += prefix;
  out += text;
  out += '\n';
}

// A bare snippet text is read up to the line's end and trimmed, and one that begins with a
// double quote is decoded as JSON.
bool snippet_needs_quotes(std::string_view text) {
  return text.find('\n') != std::string_view::npos || text.starts_with('"') || trim(text).size() != text.size();
}

bool holds_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

// --- reader ----------------------------------------------------------------------------------

std::vector<RequestSpec> parse_http_file(std::string_view text) {
  std::vector<RequestSpec> requests;
  split_blocks(text, [&](std::string_view name, bool, Lines lines) {
    if (auto spec = parse_block(name, lines, nullptr)) requests.push_back(std::move(*spec));
  });
  return requests;
}

std::vector<HttpFileBlock> read_http_file_blocks(std::string_view text) {
  std::vector<HttpFileBlock> blocks;
  split_blocks(text, [&](std::string_view name, bool separated, Lines lines) {
    HttpFileBlock block{std::string(name), separated, std::nullopt, {}};
    block.request = parse_block(name, lines, &block.variable_lines);
    blocks.push_back(std::move(block));
  });
  return blocks;
}

bool is_variable_line(std::string_view line) {
  const std::string_view t = trim_start(line);
  if (!t.starts_with('@')) return false;
  std::size_t i = 1;
  while (i < t.size() && is_variable_name_char(t[i])) ++i;
  if (i == 1) return false;
  while (i < t.size() && t[i] == ' ') ++i;
  return i < t.size() && t[i] == '=';
}

std::optional<RequestSpec> parse_request_block(std::string_view name, Lines lines) {
  return parse_block(name, lines, nullptr);
}

std::pair<std::string, std::size_t> read_script_block(Lines lines, std::size_t index, std::string_view rest) {
  std::string_view s = rest;
  while (s.starts_with("{%")) s.remove_prefix(2);
  if (const std::size_t close = s.find("%}"); close != std::string_view::npos) {
    return {std::string(trim(s.substr(0, close))), index + 1};
  }
  std::vector<std::string_view> gathered;
  if (!blank(s)) gathered.push_back(s);
  for (std::size_t j = index + 1; j < lines.size(); ++j) {
    if (const std::size_t close = lines[j].find("%}"); close != std::string_view::npos) {
      if (const std::string_view before = lines[j].substr(0, close); !blank(before)) gathered.push_back(before);
      return {dedent_lines(gathered), j + 1};
    }
    gathered.push_back(lines[j]);
  }
  return {dedent_lines(gathered), lines.size()};
}

std::string dedent_lines(Lines lines) {
  std::size_t width = std::string_view::npos;
  for (const std::string_view line : lines) {
    if (!blank(line)) width = std::min(width, line.size() - trim_start(line).size());
  }
  if (width == std::string_view::npos) width = 0;
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    std::string_view line = lines[i];
    if (line.size() < width) {
      line = trim_start(line);
    } else {
      // Whole white-space characters only, so that a width that ends inside a wide space
      // cannot split it.
      std::size_t cut = 0;
      while (const std::size_t space = white_space_at(line, cut)) {
        if (cut + space > width) break;
        cut += space;
      }
      line.remove_prefix(cut);
    }
    joined += line;
  }
  joined.erase(trim_end(joined).size());
  return joined;
}

std::string_view strip_http_version(std::string_view url) {
  for (const std::string_view version : {" HTTP/1.1", " HTTP/1.0", " HTTP/2.0", " HTTP/2"}) {
    if (url.ends_with(version)) return trim_end(url.substr(0, url.size() - version.size()));
  }
  return url;
}

// --- writer ----------------------------------------------------------------------------------

std::string json_string_literal(std::string_view text) {
  std::string literal;
  write_json_string(literal, text);
  return literal;
}

std::string format_assertion(const Assertion& assertion) {
  std::string text = assertion.enabled ? "" : "~";
  text += trim(assertion.target);
  text += ' ';
  text += trim(assertion.op);
  if (const std::string_view value = trim(assertion.value); !value.empty()) {
    text += ' ';
    text += value;
  }
  return text;
}

void write_script_block(std::string& out, char marker, std::string_view script) {
  out += marker;
  if (auto path = is_script_file_path(script)) {
    write_line(out, " ", *path);
    return;
  }
  out += " {%\n";
  for (const std::string_view line : text_lines(trim_end(script))) {
    if (!line.empty()) out += "    ";
    write_line(out, "", line);
  }
  out += "%}\n";
}

std::string render_request(const RequestSpec& spec) { return render_request(spec, {}); }

std::string render_request(const RequestSpec& spec, std::span<const std::string> variable_lines) {
  std::string out;
  write_line(out, "### ", trim(spec.name));
  for (const std::string& line : variable_lines) write_line(out, "", line);
  if (has_text(spec.description)) {
    for (const std::string_view line : text_lines(trim_end(*spec.description))) {
      write_line(out, line.empty() ? "#" : "# ", line);
    }
  }
  if (has_text(spec.refName)) write_line(out, "# @name ", trim(*spec.refName));
  for (const std::string& ref : spec.refs) write_line(out, "# @ref ", ref);
  for (const std::string& ref : spec.forceRefs) write_line(out, "# @forceRef ", ref);
  if (has_text(spec.operationName)) write_line(out, "# @operationName ", trim(*spec.operationName));
  for (const Assertion& assertion : spec.asserts) write_line(out, "# @assert ", format_assertion(assertion));
  if (spec.auth) {
    out += "# @auth ";
    out += spec.auth->kind;
    for (const auto& [key, value] : spec.auth->params) {
      if (value.empty()) continue;
      out += ' ';
      out += key;
      out += '=';
      write_auth_value(out, value);
    }
    out += '\n';
  }
  if (has_text(spec.proto)) write_line(out, "# @proto ", trim(*spec.proto));
  for (const std::string& path : spec.importPaths) write_line(out, "# @import-path ", path);
  for (const Snippet& snippet : spec.snippets) {
    const std::string name = snippet_name(snippet.name);
    if (name.empty()) continue;
    out += "# @snippet ";
    out += name;
    if (!snippet.text.empty()) {
      out += ' ';
      out += snippet_needs_quotes(snippet.text) ? json_string_literal(snippet.text) : snippet.text;
    }
    out += '\n';
  }
  // An empty script block is read as a present, empty script, so a blank script is written as one.
  if (spec.preScript) write_script_block(out, '<', *spec.preScript);
  out += ascii_upper(spec.method);
  out += ' ';
  const std::string_view url = trim(spec.url);
  out += url;
  // The reader strips one version from the request line; a URL that ends in one gets another
  // to strip, so that its own comes back.
  if (strip_http_version(url) != url) out += " HTTP/1.1";
  out += '\n';
  for (const KeyValue& header : spec.headers) {
    const std::string_view name = trim(header.name);
    if (name.empty()) continue;
    if (!header.enabled) out += "# @disabled ";
    out += name;
    write_line(out, ": ", header.value);
  }
  if (has_text(spec.body)) {
    out += '\n';
    write_line(out, "", trim_end(*spec.body));
  }
  if (spec.postScript) {
    out += '\n';
    write_script_block(out, '>', *spec.postScript);
  }
  return out;
}

std::optional<std::string> request_file_problem(const RequestSpec& spec) {
  std::vector<std::pair<std::string, std::string_view>> one_line = {
      {"name", trim(spec.name)}, {"method", spec.method}, {"URL", trim(spec.url)}};
  const auto optional_field = [&](std::string label, const std::optional<std::string>& field) {
    if (field) one_line.emplace_back(std::move(label), trim(*field));
  };
  optional_field("@name", spec.refName);
  optional_field("operation name", spec.operationName);
  optional_field("proto file", spec.proto);
  for (const std::string& ref : spec.refs) one_line.emplace_back("@ref", ref);
  for (const std::string& ref : spec.forceRefs) one_line.emplace_back("@forceRef", ref);
  for (const std::string& path : spec.importPaths) one_line.emplace_back("import path", path);
  for (const KeyValue& header : spec.headers) {
    if (blank(header.name)) continue;
    one_line.emplace_back("header name", trim(header.name));
    one_line.emplace_back("value of the header " + std::string(trim(header.name)), header.value);
  }
  if (spec.auth) {
    one_line.emplace_back("auth kind", spec.auth->kind);
    for (const auto& [key, value] : spec.auth->params) {
      one_line.emplace_back("auth setting name", key);
      one_line.emplace_back("auth setting " + key, value);
    }
  }
  for (const Assertion& assertion : spec.asserts) {
    for (const std::string_view part : {trim(assertion.target), trim(assertion.op), trim(assertion.value)}) {
      one_line.emplace_back("assertion", part);
    }
  }
  for (const auto& [label, text] : one_line) {
    if (holds_line_break(text)) return "Can't save the request: its " + label + " holds a line break";
  }
  // The reader takes "=" after "@name" as the separator ("@name = x"), however many there are.
  if (has_text(spec.refName) && trim(*spec.refName).starts_with('=')) {
    return std::string("Can't save the request: its @name begins with \"=\", which the file would not keep");
  }
  // An inline script ends at the first "%}", so one inside it would cut the script short on
  // reading and turn the rest into request lines.
  const auto cut_script = [](const std::optional<std::string>& script) {
    return has_text(script) && !is_script_file_path(*script) && script->find("%}") != std::string::npos;
  };
  for (const auto& [label, script] : {std::pair{"pre-request", &spec.preScript}, std::pair{"response", &spec.postScript}}) {
    if (cut_script(*script)) {
      return "Can't save the request: its " + std::string(label) +
             " script holds \"%}\", which would end the script early when the file is read";
    }
  }
  if (has_text(spec.body)) {
    for (const std::string_view line : text_lines(trim_end(*spec.body))) {
      if (line.starts_with("###")) {
        return std::string("Can't save the request: a line of its body begins with \"###\", which would start "
                           "another request in the file");
      }
    }
  }
  return std::nullopt;
}

}  // namespace halvero
