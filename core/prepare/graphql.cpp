/*
 * Rewrites a request marked as GraphQL into the plain HTTP request to send. build_graphql_request
 * splits the body, parses the variables, chooses an operation name and fills a copy, so a failure
 * leaves the input untouched. A GET carries the values in its query string and loses its body; any
 * other method becomes a POST with a JSON body. The split tolerates unresolved placeholders, but
 * the build parses the variables as they stand, so placeholders outside strings must be resolved
 * by then.
 */
#include "core/prepare/graphql.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include "core/json/json.hpp"
#include "core/base/text.hpp"
#include "core/url/url.hpp"
#include "core/base/white_space.hpp"

namespace halvero {
namespace {

constexpr std::string_view kAccept = "application/graphql-response+json, application/json";

// Plain comparisons accept any char, including the negative values that UTF-8 bytes can have, for
// which the <cctype> functions are undefined.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; }
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The block with every placeholder outside a JSON string replaced by 0, so that a block such
// as {"id": {{id}}} can be recognised before its placeholders are resolved.
std::string placeholders_as_zero(std::string_view block) {
  // {"id": {{id}}, "s": "{{x}}"} becomes {"id": 0, "s": "{{x}}"}. Inside a string the braces are
  // already valid JSON, and outside one "{{" never is, so no real JSON is altered. An unclosed
  // "{{" is copied as it stands.
  std::string copy;
  copy.reserve(block.size());
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < block.size(); ++i) {
    const char c = block[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (block.compare(i, 2, "{{") == 0) {
      if (const std::size_t close = block.find("}}", i + 2); close != std::string_view::npos) {
        copy += '0';
        // Points at the second closing brace; the loop's own increment steps past it.
        i = close + 1;
        continue;
      }
    }
    copy += c;
  }
  return copy;
}

// The object check matters even after the "{" test: a block that is just {{vars}} starts with a
// brace but turns into 0, so it is no variables block.
bool is_variables_block(std::string_view candidate) {
  if (!candidate.starts_with('{')) return false;
  auto parsed = parse_json(placeholders_as_zero(candidate));
  return parsed && parsed->is_object();
}

// Skips a string that starts at `at` (one quote, or three for a block string); returns the
// offset after it.
std::size_t skip_string(std::string_view text, std::size_t at) {
  // Three quotes must be tested first, or they would read as an empty string followed by the start
  // of another. An unterminated string of either form runs to the end of the text.
  if (text.compare(at, 3, "\"\"\"") == 0) {
    const std::size_t end = text.find("\"\"\"", at + 3);
    return end == std::string_view::npos ? text.size() : end + 3;
  }
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Skips the escaped character, so \" doesn't end the string.
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// Returns the start offset unchanged when no name is there, which callers take as "no name".
std::size_t skip_name(std::string_view text, std::size_t at) {
  while (at < text.size() && is_name_char(text[at])) ++at;
  return at;
}

// A requested name counts only if the document defines it. With the operations A and B, a request
// for C falls back to A, because a server can't choose among several unaided; a single operation
// needs no name.
std::optional<std::string> chosen_operation(const std::vector<std::string>& names,
                                            const std::optional<std::string>& requested) {
  if (requested && std::find(names.begin(), names.end(), *requested) != names.end()) return requested;
  if (names.size() >= 2) return names.front();
  return std::nullopt;
}

Status<GraphqlBodyError> append_to_query(RequestSpec& request, const std::string& query, const Json& variables,
                                         const std::optional<std::string>& operation) {
  // Parsed before anything is changed, so a bad URL leaves the request as it was.
  auto url = Url::parse(request.url);
  if (!url) return fail(GraphqlBodyError{GraphqlBodyError::Kind::bad_url, std::move(url).error()});
  FormPairs pairs{{"query", query}};
  if (!variables.empty()) pairs.emplace_back("variables", to_compact(variables));
  if (operation) pairs.emplace_back("operationName", *operation);
  // The URL's own parameters stay in front: "a=1" becomes "a=1&query=...".
  std::string text(url->query().value_or(""));
  if (!text.empty()) text += '&';
  text += form_urlencoded_serialize(pairs);
  url->set_query(text);
  request.url = url->href();
  request.body.reset();
  return ok_unit;
}

// Variables are written even when empty, as {}, unlike in the query string. The method is
// overwritten, so the marker method "graphql" is never sent, while an enabled Content-Type header
// is kept.
void write_json_body(RequestSpec& request, const std::string& query, Json variables,
                     const std::optional<std::string>& operation) {
  Json body = Json::object();
  body["query"] = query;
  body["variables"] = std::move(variables);
  if (operation) body["operationName"] = *operation;
  request.method = "POST";
  add_header_if_absent(request.headers, "Content-Type", "application/json");
  request.body = to_compact(body);
}

}  // namespace

std::string display_graphql_error(const GraphqlBodyError& error) {
  switch (error.kind) {
    case GraphqlBodyError::Kind::invalid_json:
      return "The GraphQL variables aren't valid JSON: " + error.message;
    case GraphqlBodyError::Kind::no_query:
      return "The request has no GraphQL query";
    case GraphqlBodyError::Kind::bad_url:
      return "The GraphQL request's URL is not valid: " + error.message;
  }
  return error.message;
}

bool is_request_type_header(std::string_view name) { return equal_ignoring_ascii_case(name, "x-request-type"); }

bool is_graphql_request(const RequestSpec& request) {
  if (equal_ignoring_ascii_case(request.method, "graphql")) return true;
  return std::any_of(request.headers.begin(), request.headers.end(), [](const KeyValue& header) {
    return header.enabled && is_request_type_header(header.name) &&
           equal_ignoring_ascii_case(trim_white_space(header.value), "graphql");
  });
}

void add_header_if_absent(std::vector<KeyValue>& headers, std::string_view name, std::string_view value) {
  const bool present = std::any_of(headers.begin(), headers.end(), [&](const KeyValue& header) {
    return header.enabled && equal_ignoring_ascii_case(header.name, name);
  });
  if (!present) headers.push_back({std::string(name), std::string(value), true});
}

GraphqlBodyParts graphql_body_parts(std::string_view body) {
  // Line ends are unified first so that a CRLF blank line is also found as "\n\n". The views below
  // point into this string, so the parts are copied out of it.
  const std::string unix_lines = lf_line_ends(body);
  const std::string_view text = trim_end(unix_lines);
  const auto whole = [&] { return GraphqlBodyParts{std::string(trim_white_space(text)), std::nullopt}; };
  if (!text.ends_with('}')) return whole();
  // The variables are the last block, so blank lines are tried from the last one backwards.
  for (std::size_t end = text.size(); end >= 2;) {
    // Starting at end - 2 keeps the match wholly before end, and the loop's condition keeps that
    // from underflowing. Each candidate runs to the end of the text, so variables with a blank
    // line inside still work: the piece after that line fails to parse, and the next blank line
    // back yields the whole object.
    const std::size_t blank = text.rfind("\n\n", end - 2);
    if (blank == std::string_view::npos) break;
    const std::string_view candidate = trim_white_space(text.substr(blank));
    if (is_variables_block(candidate)) {
      return GraphqlBodyParts{std::string(trim_white_space(text.substr(0, blank))), std::string(candidate)};
    }
    end = blank;
  }
  return whole();
}

std::vector<std::string> graphql_operation_names(std::string_view query) {
  std::vector<std::string> names;
  long depth = 0;
  std::size_t i = 0;
  while (i < query.size()) {
    const char c = query[i];
    if (c == '"') {
      i = skip_string(query, i);
    } else if (c == '#') {
      i = std::min(query.find('\n', i), query.size());
    } else if (c == '(' || c == '{' || c == ')' || c == '}') {
      // Parentheses and braces share one depth, so fields, arguments and variable definitions are
      // all ignored. "query A($x: Int) { query } mutation B { b }" gives A and B; the inner
      // "query" sits at depth 1.
      depth += (c == '(' || c == '{') ? 1 : -1;
      ++i;
    } else if (depth == 0 && is_ascii_letter(c)) {
      const std::size_t word_end = skip_name(query, i);
      const std::string_view word = query.substr(i, word_end - i);
      i = word_end;
      if (word != "query" && word != "mutation" && word != "subscription") continue;
      while (i < query.size() && is_ascii_space(query[i])) ++i;
      const std::size_t name_end = skip_name(query, i);
      if (name_end > i && !is_ascii_digit(query[i])) names.emplace_back(query.substr(i, name_end - i));
      // For an unnamed operation this stays on the character after the keyword, so a following "{"
      // is still counted.
      i = name_end;
    } else {
      ++i;
    }
  }
  return names;
}

Result<RequestSpec, GraphqlBodyError> build_graphql_request(const RequestSpec& request) {
  if (!is_graphql_request(request)) return request;
  GraphqlBodyParts parts = graphql_body_parts(request.body.value_or(""));
  if (trim_white_space(parts.query).empty()) return fail(GraphqlBodyError{GraphqlBodyError::Kind::no_query, {}});
  Json variables = Json::object();
  if (parts.variables) {
    auto parsed = parse_json(*parts.variables);
    if (!parsed) return fail(GraphqlBodyError{GraphqlBodyError::Kind::invalid_json, std::move(parsed).error()});
    assert(parsed->is_object());  // the block starts with "{"
    variables = std::move(parsed).value();
  }
  const std::optional<std::string> operation = chosen_operation(graphql_operation_names(parts.query),
                                                                request.operationName);
  RequestSpec built = request;
  // The marker header is dropped whether enabled or not, since it only steers this conversion.
  std::erase_if(built.headers, [](const KeyValue& header) { return is_request_type_header(header.name); });
  add_header_if_absent(built.headers, "Accept", kAccept);
  // A GET gets this far only through the marker header, as the other marker is the method itself.
  if (equal_ignoring_ascii_case(built.method, "GET")) {
    if (auto added = append_to_query(built, parts.query, variables, operation); !added) {
      return fail(std::move(added).error());
    }
  } else {
    write_json_body(built, parts.query, std::move(variables), operation);
  }
  return built;
}

}  // namespace halvero
