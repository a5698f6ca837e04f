// The `.http` request file format (`.rest` files are read the same way): the reader turns a
// file's text into requests, the writer renders a request as one block of that format.
//
// Parsing never fails: text that does not form a request is skipped and malformed directives
// are ignored. Rendering never fails either; `request_file_problem` says beforehand whether a
// request would read back differently in a way the user could not see.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/model.hpp"

namespace halvero {

// Every request of a file, in file order. Blocks without a request line are left out. One
// leading byte order mark is skipped.
std::vector<RequestSpec> parse_http_file(std::string_view text);

// One block of a file as a rewrite of the file keeps it: the request it holds, if any, and its
// variable lines ("@host = http://localhost:5222"), which belong to no field of the request.
struct HttpFileBlock {
  std::string name;        // the separator line after "###", trimmed
  bool separated = false;  // false for the lines above the file's first "###"
  std::optional<RequestSpec> request;
  std::vector<std::string> variable_lines;  // whole lines, in file order
  bool operator==(const HttpFileBlock&) const = default;
};

// Every block of a file, in file order, those without a request included. One leading byte
// order mark is skipped.
std::vector<HttpFileBlock> read_http_file_blocks(std::string_view text);

// Whether the line, trimmed at the start, is a variable line: "@", a name of ASCII letters,
// digits, "_", "-" or ".", optional spaces, "=" and the value (which may be empty). Before a
// block's request line such a line is neither the request line nor a directive.
bool is_variable_line(std::string_view line);

// One block: its name (already trimmed) and its lines (without the "###" line). Nothing when
// the block holds no request.
std::optional<RequestSpec> parse_request_block(std::string_view name, std::span<const std::string_view> lines);

// A "{% ... %}" script that opens on line `index`; `rest` is that line after its "<" or ">"
// marker, trimmed, beginning with "{%". Returns the script and the index of the line after it.
std::pair<std::string, std::size_t> read_script_block(std::span<const std::string_view> lines, std::size_t index,
                                                      std::string_view rest);

// The lines without the indentation common to the non-blank ones, joined with "\n", with the
// white space at the end of the result removed.
std::string dedent_lines(std::span<const std::string_view> lines);

// The request target without a trailing " HTTP/1.1", " HTTP/1.0", " HTTP/2.0" or " HTTP/2".
std::string_view strip_http_version(std::string_view url);

// The block text of a request: the "###" line, directives, the request line, headers, body and
// response script, every line ending with "\n".
std::string render_request(const RequestSpec& spec);

// The same block with the given variable lines, unchanged, right after its "###" line.
std::string render_request(const RequestSpec& spec, std::span<const std::string> variable_lines);

// "~" when disabled, then target, op and value (when there is one), trimmed, space-separated.
std::string format_assertion(const Assertion& assertion);

// Appends a pre-request ("<") or response (">") script: a file reference on one line, or an
// inline "{% ... %}" block indented by four spaces.
void write_script_block(std::string& out, char marker, std::string_view script);

// The text between double quotes, escaped as standard JSON; non-ASCII characters as they are.
std::string json_string_literal(std::string_view text);

// Why the request cannot be stored so that it reads back as it is, or nothing when it can: a
// line break in a field the format keeps on one line ("the URL holds a line break"), or a body
// line that would start a new request ("###").
std::optional<std::string> request_file_problem(const RequestSpec& spec);

}  // namespace halvero
