// The records of a saved request and their JSON form at the command boundary.
//
// Decoders accept an object (unknown keys skipped) or an array of the fields in declaration
// order, and fail with the JSON reader's message. Writers produce compact JSON with the keys
// in declaration order and cannot fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/decode.hpp"
#include "core/json/json.hpp"
#include "core/base/result.hpp"

namespace halvero {

// One header, gRPC metadata entry or variable; a disabled entry is kept but not used.
struct KeyValue {
  std::string name;
  std::string value;
  bool enabled = true;
  bool operator==(const KeyValue&) const = default;
};

// How a request or a folder authenticates: the scheme's name and its settings.
struct Auth {
  std::string kind;
  StringMap params;
  bool operator==(const Auth&) const = default;
};

// One check on a response.
struct Assertion {
  std::string target;
  std::string op;
  std::string value;
  bool enabled = true;
  bool operator==(const Assertion&) const = default;
};

// A saved message of a WebSocket request.
struct Snippet {
  std::string name;
  std::string text;
  bool operator==(const Snippet&) const = default;
};

struct RequestSpec {
  std::string name;
  std::string method;
  std::string url;
  std::vector<KeyValue> headers;
  std::optional<std::string> body;
  std::optional<std::string> refName;
  std::vector<std::string> refs;
  std::vector<std::string> forceRefs;
  std::optional<std::string> preScript;
  std::optional<std::string> postScript;
  std::optional<std::string> description;
  std::optional<std::string> operationName;
  std::vector<Snippet> snippets;
  std::optional<std::string> proto;
  std::vector<std::string> importPaths;
  std::optional<Auth> auth;
  std::vector<Assertion> asserts;
  bool operator==(const RequestSpec&) const = default;
};

// Each fails with the reader's message: "missing field `method`", "invalid type: null,
// expected a string", "invalid length 4, expected fewer elements in array", ...
Result<RequestSpec> decode_request_spec(const Json& value);
Result<KeyValue> decode_key_value(const Json& value);
Result<std::vector<KeyValue>> decode_key_values(const Json& value);  // the value must be an array
Result<std::optional<Auth>> decode_auth(const Json& value);          // null gives none

// Value writers: each writes one JSON value.
void write_request_spec(JsonWriter& out, const RequestSpec& spec);      // an object
void write_key_values(JsonWriter& out, const std::vector<KeyValue>& list);  // an array
void write_auth(JsonWriter& out, const Auth& auth);                     // {"kind":..,"params":{..}}

// Member writers: each writes the key and its value into the object being written.
void serialize_key_values(JsonWriter& out, std::string_view key, const std::vector<KeyValue>& list);
void serialize_auth(JsonWriter& out, const std::optional<Auth>& auth);  // key "auth"; null when none

// The compact JSON text of a request.
std::string to_json(const RequestSpec& spec);

}  // namespace halvero
