/*
 * Decodes and writes the parts of a saved request. Each decoder lists its keys in a table of
 * fields bound to a local record, and nested records are read by passing their decoder to a list
 * reader. On the way out there are two kinds of helper: the write_ functions add a bare value, so
 * the caller writes the key first, while the serialize_ functions add key and value and must be
 * called inside an open object. Other models build on the same key-value and auth functions.
 */
#include "core/model/model.hpp"

#include <utility>

namespace halvero {
namespace {


// Adapts decode_auth to a field of an optional member. The closure refers to `target`, so the
// request being filled must outlive the field table.
Field auth_field(std::optional<Auth>& target) {
  return Field{"auth", false, [&target](const Json& v) -> Status<> {
                 auto auth = decode_auth(v);
                 if (!auth) return fail(std::move(auth).error());
                 // The decoded value is itself an optional: an explicit null succeeds and clears
                 // `target`, whereas a malformed auth has already returned as an error above.
                 target = std::move(auth).value();
                 return ok_unit;
               }};
}

Result<Assertion> decode_assertion(const Json& value) {
  Assertion assertion;
  // "value" and "enabled" may be missing; the record then keeps its defaults, an empty text and
  // true, so {"target":"status","op":"exists"} gives an enabled check.
  const Field fields[] = {
      string_field("target", true, assertion.target),
      string_field("op", true, assertion.op),
      string_field("value", false, assertion.value),
      bool_field("enabled", false, assertion.enabled),
  };
  return decode_into(assertion, value, "struct Assertion", fields);
}

Result<Snippet> decode_snippet(const Json& value) {
  Snippet snippet;
  const Field fields[] = {
      string_field("name", true, snippet.name),
      string_field("text", true, snippet.text),
  };
  return decode_into(snippet, value, "struct Snippet", fields);
}

// Gives optional_string its nullptr for an absent text. An empty but present text yields a valid
// pointer and is written as "", which keeps it distinct from null.
const std::string* text_or_null(const std::optional<std::string>& text) { return text ? &*text : nullptr; }

void write_strings(JsonWriter& out, const std::vector<std::string>& list) {
  out.begin_array();
  for (const std::string& text : list) out.string(text);
  out.end_array();
}

void write_key_value(JsonWriter& out, const KeyValue& entry) {
  out.begin_object();
  out.key("name").string(entry.name);
  out.key("value").string(entry.value);
  out.key("enabled").boolean(entry.enabled);
  out.end_object();
}

void serialize_snippets(JsonWriter& out, const std::vector<Snippet>& snippets) {
  out.key("snippets").begin_array();
  for (const Snippet& snippet : snippets) {
    out.begin_object();
    out.key("name").string(snippet.name);
    out.key("text").string(snippet.text);
    out.end_object();
  }
  out.end_array();
}

void serialize_assertions(JsonWriter& out, const std::vector<Assertion>& asserts) {
  out.key("asserts").begin_array();
  for (const Assertion& assertion : asserts) {
    out.begin_object();
    out.key("target").string(assertion.target);
    out.key("op").string(assertion.op);
    out.key("value").string(assertion.value);
    out.key("enabled").boolean(assertion.enabled);
    out.end_object();
  }
  out.end_array();
}

}  // namespace

Result<KeyValue> decode_key_value(const Json& value) {
  KeyValue entry;
  // A missing "enabled" leaves the entry switched on; "value" is required, so a name alone fails
  // with "missing field `value`".
  const Field fields[] = {
      string_field("name", true, entry.name),
      string_field("value", true, entry.value),
      bool_field("enabled", false, entry.enabled),
  };
  return decode_into(entry, value, "struct KeyValue", fields);
}

Result<std::vector<KeyValue>> decode_key_values(const Json& value) {
  return read_list<KeyValue>(value, decode_key_value);
}

Result<std::optional<Auth>> decode_auth(const Json& value) {
  // Null is handled before the record is decoded, because here it is a valid answer meaning no
  // authentication. The result is then a success holding an empty optional, which callers must
  // tell apart from a failure.
  if (value.is_null()) return std::optional<Auth>{};
  Auth auth;
  const Field fields[] = {
      string_field("kind", true, auth.kind),
      string_map_field("params", false, auth.params),
  };
  if (auto decoded = decode_record(value, "struct Auth", fields); !decoded) return fail(std::move(decoded).error());
  return std::optional<Auth>{std::move(auth)};
}

Result<RequestSpec> decode_request_spec(const Json& value) {
  RequestSpec spec;
  // Just "method" and "url" are required. The array form is matched by position, so rows must stay
  // in the member order of RequestSpec, and inserting one in the middle shifts the meaning of
  // later elements.
  const Field fields[] = {
      string_field("name", false, spec.name),
      string_field("method", true, spec.method),
      string_field("url", true, spec.url),
      list_field("headers", false, spec.headers, decode_key_value),
      opt_string_field("body", spec.body),
      opt_string_field("refName", spec.refName),
      string_list_field("refs", false, spec.refs),
      string_list_field("forceRefs", false, spec.forceRefs),
      opt_string_field("preScript", spec.preScript),
      opt_string_field("postScript", spec.postScript),
      opt_string_field("description", spec.description),
      opt_string_field("operationName", spec.operationName),
      list_field("snippets", false, spec.snippets, decode_snippet),
      opt_string_field("proto", spec.proto),
      string_list_field("importPaths", false, spec.importPaths),
      auth_field(spec.auth),
      list_field("asserts", false, spec.asserts, decode_assertion),
  };
  return decode_into(spec, value, "struct RequestSpec", fields);
}

// Members follow two conventions. Absent texts such as the body and the scripts are written as
// null and empty refs as [], while snippets, proto, importPaths, auth and asserts are dropped when
// they hold nothing. The decoder treats the dropped keys as optional, so leaving them out loses no
// data.
void write_request_spec(JsonWriter& out, const RequestSpec& spec) {
  out.begin_object();
  out.key("name").string(spec.name);
  out.key("method").string(spec.method);
  out.key("url").string(spec.url);
  serialize_key_values(out, "headers", spec.headers);
  out.key("body").optional_string(text_or_null(spec.body));
  out.key("refName").optional_string(text_or_null(spec.refName));
  out.key("refs");
  write_strings(out, spec.refs);
  out.key("forceRefs");
  write_strings(out, spec.forceRefs);
  out.key("preScript").optional_string(text_or_null(spec.preScript));
  out.key("postScript").optional_string(text_or_null(spec.postScript));
  out.key("description").optional_string(text_or_null(spec.description));
  out.key("operationName").optional_string(text_or_null(spec.operationName));
  if (!spec.snippets.empty()) serialize_snippets(out, spec.snippets);
  if (spec.proto) out.key("proto").string(*spec.proto);
  if (!spec.importPaths.empty()) {
    out.key("importPaths");
    write_strings(out, spec.importPaths);
  }
  // The guard keeps "auth":null out of a request. serialize_auth would write that null by itself,
  // as folder settings rely on.
  if (spec.auth) serialize_auth(out, spec.auth);
  if (!spec.asserts.empty()) serialize_assertions(out, spec.asserts);
  out.end_object();
}

void write_key_values(JsonWriter& out, const std::vector<KeyValue>& list) {
  out.begin_array();
  for (const KeyValue& entry : list) write_key_value(out, entry);
  out.end_array();
}

// "params" is written even when empty, so an auth with kind "none" and no settings becomes
// {"kind":"none","params":{}}.
void write_auth(JsonWriter& out, const Auth& auth) {
  out.begin_object();
  out.key("kind").string(auth.kind);
  out.key("params").begin_object();
  for (const auto& [name, value] : auth.params) out.key(name).string(value);
  out.end_object();
  out.end_object();
}

void serialize_key_values(JsonWriter& out, std::string_view key, const std::vector<KeyValue>& list) {
  out.key(key);
  write_key_values(out, list);
}

// The key is written before the test, so either branch must add exactly one value; otherwise the
// key would be left without one.
void serialize_auth(JsonWriter& out, const std::optional<Auth>& auth) {
  out.key("auth");
  if (auth) {
    write_auth(out, *auth);
  } else {
    out.null();
  }
}

// `text` must outlive the writer, which holds a reference to it and appends in place.
std::string to_json(const RequestSpec& spec) {
  std::string text;
  JsonWriter out(text);
  write_request_spec(out, spec);
  return text;
}

}  // namespace halvero
