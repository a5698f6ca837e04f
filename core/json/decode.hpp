// Decoding JSON values into the shared records, with the reader's exact messages.
//
// A record is decoded from an object (members in text order, keys matched byte for byte,
// unknown keys skipped, the first error ends decoding, then missing required fields reported
// in declaration order) or from an array of its fields in declaration order. The caller
// constructs the record with its absent values first; each Field writes one member.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/base/result.hpp"

namespace halvero {

// Variables and other string maps are held sorted by name in byte order.
using StringMap = std::map<std::string, std::string>;

struct Field {
  std::string_view key;
  bool required;
  // Decodes the member's value into the record; returns the reader's message on failure.
  std::function<Status<>(const Json&)> read;
};

// `description` names the record in messages ("struct RequestSpec"); arrays that end before a
// required field fail with "invalid length {pos}, expected {description} with {N} elements".
Status<> decode_record(const Json& value, std::string_view description, std::span<const Field> fields);

// Field readers. Each fails with "invalid type: {found}, expected {expectation}" unless said.
Result<std::string> read_string(const Json& v);                  // "a string"
Result<std::optional<std::string>> read_opt_string(const Json& v);  // null gives none
Result<bool> read_bool(const Json& v);                             // "a boolean"
Result<double> read_f64(const Json& v);                            // any number; "f64"
// Unsigned integers: a negative or too large integer is "invalid value: ..." against the
// expectation; a fraction, an exponent or another type is "invalid type: ...". `expectation`
// is how the messages name the type ("u64", "usize", "u32", "u16").
Result<std::uint64_t> read_u64(const Json& v, std::string_view expectation = "u64");
Result<std::uint32_t> read_u32(const Json& v);
Result<std::uint16_t> read_u16(const Json& v);
Result<std::vector<std::string>> read_string_list(const Json& v);  // "a sequence", elements "a string"
Result<StringMap> read_string_map(const Json& v);                  // "a map", values "a string"

// A list of records: "a sequence" for anything but an array, then each element decoded.
template <class T, class Decode>
Result<std::vector<T>> read_list(const Json& v, Decode&& decode) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<T> items;
  items.reserve(v.size());
  for (const Json& element : v) {
    auto item = decode(element);
    if (!item) return fail(std::move(item).error());
    items.push_back(std::move(item).value());
  }
  return items;
}

// An object whose member values all decode with `decode` ("a map" otherwise), sorted by key.
template <class T, class Decode>
Result<std::map<std::string, T>> read_map(const Json& v, Decode&& decode) {
  if (!v.is_object()) return fail(invalid_type(v, "a map"));
  std::map<std::string, T> map;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto item = decode(it.value());
    if (!item) return fail(std::move(item).error());
    map.insert_or_assign(it.key(), std::move(item).value());
  }
  return map;
}

// Moves a decoded value into `target`, or passes its error on.
template <class T>
Status<> store(T& target, Result<T> decoded) {
  if (!decoded) return fail(std::move(decoded).error());
  target = std::move(decoded).value();
  return ok_unit;
}

// Decodes into `record` through `fields`, which refer to its members, and hands it back.
template <class T>
Result<T> decode_into(T& record, const Json& value, std::string_view description, std::span<const Field> fields) {
  if (auto decoded = decode_record(value, description, fields); !decoded) return fail(std::move(decoded).error());
  return std::move(record);
}

// A member holding a list of records: "a sequence" for anything but an array.
template <class T, class Decode>
Field list_field(std::string_view key, bool required, std::vector<T>& target, Decode decode) {
  return Field{key, required, [&target, decode](const Json& v) { return store(target, read_list<T>(v, decode)); }};
}

// Field helpers for the common member kinds: store into `target` on success.
Field string_field(std::string_view key, bool required, std::string& target);
Field opt_string_field(std::string_view key, std::optional<std::string>& target);
Field bool_field(std::string_view key, bool required, bool& target);
Field string_list_field(std::string_view key, bool required, std::vector<std::string>& target);
Field string_map_field(std::string_view key, bool required, StringMap& target);

}  // namespace halvero
