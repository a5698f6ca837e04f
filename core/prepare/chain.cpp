/*
 * Turns placeholders that name another request's stored run into plain variables, then renders the
 * request with them. render_with_environment calls resolve_response_refs, which gathers the
 * references, looks each up in the runs and adds its value under the placeholder's full text, so
 * the ordinary template pass replaces it. The first reference without a value stops the work
 * before any template is resolved. Body paths go through a small evaluator that hands a list of
 * pointers into the parsed document from step to step, so that document must outlive the list.
 */
#include "core/prepare/chain.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/json/json.hpp"
#include "core/base/text.hpp"

namespace halvero {
namespace {

using Nodes = std::vector<const Json*>;

std::string in_quotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Copies the reference's text and request name, so the error can outlive the reference. The path
// stays empty for kinds whose message doesn't use one.
RefError ref_error(RefError::Kind kind, const ResponseRef& ref, std::string path = {}) {
  return RefError{kind, ref.text, ref.request, std::move(path)};
}

// Takes what follows "response." or "request.". The dot after "body" is optional, so "body.$.id"
// yields the path "$.id" and "body[0].id" yields "[0].id"; a bare "body" becomes "*".
std::optional<RefPart> parse_part(std::string_view rest, RefSide side) {
  if (rest.starts_with("body")) {
    rest.remove_prefix(4);
    if (rest.starts_with('.')) rest.remove_prefix(1);
    const std::string_view path = trim_white_space(rest);
    return RefPart{RefPart::Kind::body, path.empty() ? "*" : std::string(path)};
  }
  if (rest.starts_with("headers.")) {
    return RefPart{RefPart::Kind::header, std::string(trim_white_space(rest.substr(8)))};
  }
  // These two checks tie status to responses and url to requests. extract_ref_value relies on that
  // and doesn't look at the side for either.
  if (rest == "status" && side == RefSide::response) return RefPart{RefPart::Kind::status, {}};
  if (rest == "url" && side == RefSide::request) return RefPart{RefPart::Kind::url, {}};
  return std::nullopt;
}

// Every value below `node` (not `node` itself) that is the value of a member named `name`, or
// every value below it for "*", in document order, each before its own descendants. Walked
// with a stack of its own, so the depth of a document never reaches the call stack.
void json_path_descend(const Json& node, std::string_view name, Nodes& results) {
  const bool every = name == "*";
  std::vector<std::pair<const Json*, bool>> pending;  // value, whether it is collected
  const auto push_children = [&](const Json& value) {
    if (value.is_object()) {
      // Children are pushed in reverse because the stack pops the last one first. For
      // {"a":{"a":1},"b":2} and the name "a", the outer value is popped and collected, then its
      // inner 1, then the 2, which is not collected.
      for (auto it = value.rbegin(); it != value.rend(); ++it) pending.emplace_back(&*it, every || it.key() == name);
    } else if (value.is_array()) {
      // Array elements have no name, so they are collected for "*" alone, but they are still
      // walked for matches further down.
      for (auto it = value.rbegin(); it != value.rend(); ++it) pending.emplace_back(&*it, every);
    }
  };
  push_children(node);
  while (!pending.empty()) {
    // Copied out before the pop: push_children may reallocate the vector, which would leave a
    // reference into it dangling.
    const auto [value, collected] = pending.back();
    pending.pop_back();
    if (collected) results.push_back(value);
    push_children(*value);
  }
}

// Values that are not objects, or lack the member, drop out without an error. A path that matches
// nothing therefore ends as an empty list, which body_value reports as nothing_at.
Nodes member_step(const Nodes& current, std::string_view name) {
  Nodes next;
  for (const Json* value : current) {
    if (!value->is_object()) continue;
    if (auto it = value->find(std::string(name)); it != value->end()) next.push_back(&*it);
  }
  return next;
}

Nodes index_step(const Nodes& current, std::uint64_t index) {
  Nodes next;
  for (const Json* value : current) {
    // The bound is checked on the 64-bit index before the cast, so a huge index can't be truncated
    // into a valid one.
    if (value->is_array() && index < value->size()) next.push_back(&(*value)[static_cast<std::size_t>(index)]);
  }
  return next;
}

Nodes wildcard_step(const Nodes& current) {
  Nodes next;
  for (const Json* value : current) {
    if (!value->is_object() && !value->is_array()) continue;
    for (const Json& child : *value) next.push_back(&child);
  }
  return next;
}

// Each start value adds its own matches, so when one start value lies inside another, as after
// "..a" on nested "a" members, the values they share appear twice.
Nodes descend_step(const Nodes& current, std::string_view name) {
  Nodes next;
  for (const Json* value : current) json_path_descend(*value, name, next);
  return next;
}

// An unsigned decimal integer that fits 64 bits, optionally with a leading "+".
std::optional<std::uint64_t> parse_index(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t index = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
  // A number too large for 64 bits fails here; evaluate_path then treats the bracket's text as a
  // member name.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return index;
}

// A name runs up to the next "." or "[".
std::string_view take_name(std::string_view& path) {
  // The min turns "not found" into the whole rest. The delimiter stays in the path, because the
  // next step depends on it: "a[0]" gives "a" and leaves "[0]".
  const std::size_t end = std::min(path.find_first_of(".["), path.size());
  const std::string_view name = path.substr(0, end);
  path.remove_prefix(end);
  return name;
}

// Applies a name step: "*" is the wildcard, an empty name makes no step.
Nodes named_step(const Nodes& current, std::string_view name) {
  if (name.empty()) return current;
  return name == "*" ? wildcard_step(current) : member_step(current, name);
}

// Consumes the path from the left, one step per round. "$.items[0].id" loses its "$", then selects
// the member "items", the element 0 and the member "id". Every branch removes at least one
// character, which is what ends the loop.
Nodes evaluate_path(const Json& root, std::string_view path) {
  path = trim_white_space(path);
  if (path.starts_with('$')) path.remove_prefix(1);
  Nodes current{&root};
  while (!path.empty()) {
    // Tested before the single dot, which would otherwise take the first "." as an empty step and
    // lose the descent.
    if (path.starts_with("..")) {
      path.remove_prefix(2);
      current = descend_step(current, take_name(path));
    } else if (path.size() >= 2 && path[0] == '[' && (path[1] == '\'' || path[1] == '"')) {
      // A quoted name may hold dots and brackets. In "['a.b']" the closing quote is at 5, so the
      // name is the 3 characters from 2, and 7 characters are removed, quote and bracket included.
      // Without a closing quote the rest of the path is the name.
      const std::size_t close = path.find_first_of("'\"", 2);
      const std::string_view name = path.substr(2, close == std::string_view::npos ? close : close - 2);
      path.remove_prefix(close == std::string_view::npos ? path.size() : std::min(close + 2, path.size()));
      if (!name.empty()) current = member_step(current, name);
    } else if (path.starts_with('[')) {
      const std::size_t close = path.find(']');
      const std::string_view inner = trim_white_space(path.substr(1, close == std::string_view::npos ? close : close - 1));
      path.remove_prefix(close == std::string_view::npos ? path.size() : close + 1);
      // The path has already moved past the brackets, so continuing can't repeat this step.
      if (inner.empty()) continue;
      if (inner == "*") {
        current = wildcard_step(current);
      } else if (auto index = parse_index(inner)) {
        // An unquoted number selects from arrays only; an object member named "0" needs the quoted
        // form "['0']".
        current = index_step(current, *index);
      } else {
        current = member_step(current, inner);
      }
    } else {
      if (path.starts_with('.')) path.remove_prefix(1);
      current = named_step(current, take_name(path));
    }
  }
  return current;
}

// One string comes back without quotes, ready for a header or URL; any other single value is
// written as JSON. Several results become one array, such as ["a",1]. The caller must rule out an
// empty list, which would read as "[]".
std::string result_text(const Nodes& results) {
  if (results.size() == 1) {
    const Json& value = *results.front();
    if (value.is_string()) return value.get<std::string>();
    return value.is_null() ? "null" : to_compact(value);
  }
  std::string text;
  JsonWriter out(text);
  out.begin_array();
  for (const Json* value : results) out.value(*value);
  out.end_array();
  return text;
}

// An absent body is read as empty text. The whole-body paths return before parsing, so they also
// work for bodies that are not JSON.
Result<std::string, RefError> body_value(const ResponseRef& ref, const std::optional<std::string>& body) {
  const std::string& path = ref.part.argument;
  const std::string_view text = body ? std::string_view(*body) : std::string_view();
  if (path == "*" || path == "$") return std::string(text);
  auto document = parse_json(text);
  if (!document) return fail(ref_error(RefError::Kind::body_not_json, ref, path));
  // The results point into the parsed document, which stays alive here until their text has been
  // built.
  const Nodes results = evaluate_path(*document, path);
  if (results.empty()) return fail(ref_error(RefError::Kind::nothing_at, ref, path));
  return result_text(results);
}

// Repeated headers are joined in order: the values "a=1" and "b=2" give "a=1, b=2". The found flag
// is kept apart from the text so that a header with an empty value still counts as present.
Result<std::string, RefError> header_value(const ResponseRef& ref, const std::vector<KeyValue>& headers) {
  std::string joined;
  bool found = false;
  for (const KeyValue& header : headers) {
    if (!equal_ignoring_ascii_case(header.name, ref.part.argument)) continue;
    if (found) joined += ", ";
    joined += header.value;
    found = true;
  }
  if (!found) return fail(ref_error(RefError::Kind::nothing_at, ref, "header " + ref.part.argument));
  return joined;
}

}  // namespace

std::string ref_error_text(const RefError& error) {
  std::string text = "{{" + error.text + "}}: ";
  switch (error.kind) {
    case RefError::Kind::no_such_request:
      return text + "there is no request named " + in_quotes(error.request) + " in this folder";
    case RefError::Kind::no_stored_response:
      return text + in_quotes(error.request) + " has no stored response yet. Send it first";
    case RefError::Kind::nothing_at:
      return text + "nothing at " + error.path + " in the last response of " + in_quotes(error.request);
    case RefError::Kind::body_not_json:
      return text + "the body of " + in_quotes(error.request) + " is not JSON, so " + error.path +
             " can't be read from it";
  }
  return text;
}

// The request's name ends at the first dot, so "Login.response.status" splits into "Login" and
// "response.status". A request name that contains a dot can't be referenced: "a.b.response.status"
// leaves "b.response.status", which matches neither side and stays an ordinary placeholder.
std::optional<ResponseRef> parse_response_ref(std::string_view name) {
  if (name.starts_with('$')) return std::nullopt;
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view rest = name.substr(dot + 1);
  RefSide side;
  if (rest.starts_with("response.")) {
    side = RefSide::response;
    rest.remove_prefix(9);
  } else if (rest.starts_with("request.")) {
    side = RefSide::request;
    rest.remove_prefix(8);
  } else {
    return std::nullopt;
  }
  if (rest.empty()) return std::nullopt;
  auto part = parse_part(rest, side);
  if (!part) return std::nullopt;
  return ResponseRef{std::string(name), std::string(name.substr(0, dot)), side, std::move(*part)};
}

std::vector<ResponseRef> find_response_refs(const RequestSpec& request) {
  std::vector<ResponseRef> refs;
  const auto collect = [&](std::string_view text) {
    for_each_placeholder(text, [&](std::string_view name) {
      auto ref = parse_response_ref(name);
      if (!ref) return;
      // Equal texts parse to equal references, so comparing the text is enough. Different
      // spellings of one value stay separate, since each is its own variable name.
      const bool seen = std::any_of(refs.begin(), refs.end(), [&](const ResponseRef& r) { return r.text == ref->text; });
      if (!seen) refs.push_back(std::move(*ref));
    });
  };
  collect(request.url);
  for (const KeyValue& header : request.headers) {
    // A disabled header is skipped, so a reference in it can't make the request fail.
    if (!header.enabled) continue;
    collect(header.name);
    collect(header.value);
  }
  if (request.body) collect(*request.body);
  return refs;
}

Result<std::string, RefError> extract_ref_value(const ResponseRef& ref, const RunSnapshot& snapshot) {
  const bool response = ref.side == RefSide::response;
  switch (ref.part.kind) {
    case RefPart::Kind::status:
      return std::to_string(snapshot.status);
    case RefPart::Kind::url:
      return snapshot.request.url;
    case RefPart::Kind::header:
      return header_value(ref, response ? snapshot.headers : snapshot.request.headers);
    case RefPart::Kind::body:
      return body_value(ref, response ? snapshot.body : snapshot.request.body);
  }
  return std::string();
}

Result<Variables, RefError> resolve_response_refs(const RequestSpec& request, const Variables& variables,
                                                  const Runs* runs) {
  Variables extended = variables;
  for (const ResponseRef& ref : find_response_refs(request)) {
    // With no runs this iterator is a mere placeholder and must not be compared; the null test in
    // the next condition comes first for that reason.
    const auto run = runs == nullptr ? Runs::const_iterator() : runs->find(ref.request);
    if (runs == nullptr || run == runs->end()) return fail(ref_error(RefError::Kind::no_stored_response, ref));
    auto value = extract_ref_value(ref, run->second);
    if (!value) return fail(std::move(value).error());
    // Overwrites a variable that already has this name, so the stored run's value wins. Only the
    // copy changes, not the caller's variables.
    extended.insert_or_assign(ref.text, std::move(value).value());
  }
  return extended;
}

Result<RequestSpec> render_with_environment(const RequestSpec& request, const Variables& variables,
                                            const Runs* runs) {
  auto extended = resolve_response_refs(request, variables, runs);
  if (!extended) return fail(ref_error_text(extended.error()));
  ResolvedRequest resolved = resolve_request(request, *extended);
  if (!resolved.missing.empty()) return fail(missing_variables_message(resolved.missing));
  return std::move(resolved.request);
}

}  // namespace halvero
