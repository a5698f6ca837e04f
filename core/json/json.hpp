// The JSON layer: parsing JSON that comes from outside, the reader's messages for values that
// do not decode, and the compact and pretty writers used for answers and files.
//
// Documents are nlohmann `ordered_json`, so objects keep the order of their members. A key
// repeated in a text keeps its first position and its last value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.hpp"

namespace halvero {

using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects accepted from outside (bodies, files, servers, calls).
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses a JSON text. A syntax error or invalid UTF-8 fails with the reader's description
// followed by " at line {} column {}" (the offending byte, both counted from 1), for example
// "syntax error while parsing value - invalid literal; last read: 'x' at line 1 column 1"; a
// text nested deeper than kMaxJsonDepth fails with "JSON nested deeper than 512 levels at line
// 1 column 513". Never throws and never recurses per level.
Result<Json> parse_json(std::string_view text);

// How the reader names a value it did not expect: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"text\"", "sequence", "map".
std::string describe_value(const Json& value);

// The reader's messages.
std::string invalid_type(const Json& found, std::string_view expected);   // "invalid type: {}, expected {}"
std::string invalid_value(const Json& found, std::string_view expected);  // "invalid value: {}, expected {}"
std::string invalid_length(std::size_t length, std::string_view expected);  // "invalid length {}, expected {}"
std::string missing_field(std::string_view key);                           // "missing field `{}`"

// Replaces every maximal invalid UTF-8 sequence with U+FFFD; valid text comes back unchanged.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Appends `text` as a JSON string literal: '"' and '\\' escaped, control characters below
// 0x20 as \n \r \t \b \f or \u00xx, everything else as it is; invalid UTF-8 becomes U+FFFD.
void write_json_string(std::string& out, std::string_view text);

// Appends the inside of a JSON string literal for `valid_utf8` (no quotation marks), escaped as
// write_json_string does. The text must be valid UTF-8, but a piece of a longer valid text cut
// at any byte will do: the pieces' escapes joined are the escape of the whole.
void append_json_string_piece(std::string& out, std::string_view valid_utf8);

// Compact text of a document (no spaces or line breaks); invalid UTF-8 in strings becomes U+FFFD.
std::string to_compact(const Json& value);
// Pretty text for files: two-space indentation, no final line feed.
std::string to_pretty(const Json& value);

// Streams one compact JSON value into a string. Object members and array elements are
// separated by commas automatically; the caller supplies the nesting in a valid order.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // Writes the comma (unless it is the object's first member), the key and the colon.
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view text);
  // A text known to hold only bytes that a string literal keeps as they are (base64, hex),
  // written between quotation marks without looking at it again.
  JsonWriter& plain_string(std::string_view text);
  JsonWriter& optional_string(const std::string* text);  // null when text is nullptr
  JsonWriter& boolean(bool value);
  JsonWriter& number(std::uint64_t value);
  JsonWriter& number_signed(std::int64_t value);
  JsonWriter& number_double(double value);
  JsonWriter& null();
  // Inserts an already written compact JSON value.
  JsonWriter& raw(std::string_view json);
  JsonWriter& value(const Json& json);

  std::string& out() { return out_; }

 private:
  void separate();

  std::string& out_;
  // One entry per open container: whether a value has been written in it yet.
  std::string first_;  // '1' = nothing written yet, '0' = something written
  bool after_key_ = false;
};

}  // namespace halvero
