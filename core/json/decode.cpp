/*
 * Turns parsed JSON into C++ values by way of tables of Field entries, each pairing a key with a
 * reader bound to one member of the caller's record. decode_record picks the object or the array
 * path, which hands each matching value to its Field; the reader checks the JSON type, converts,
 * and the Field stores the result. Errors pass back unchanged and stop the decoding at once, so
 * members stored before the failure keep their new values.
 */
#include "core/json/decode.hpp"

#include <limits>

namespace halvero {
namespace {

// Linear search that returns a pointer into `fields` itself, which decode_object relies on to work
// out the index. If two entries share a key, the first one wins.
const Field* find_field(std::span<const Field> fields, std::string_view key) {
  for (const Field& field : fields) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

Status<> decode_object(const Json& value, std::span<const Field> fields) {
  std::vector<bool> seen(fields.size(), false);
  for (auto it = value.begin(); it != value.end(); ++it) {
    const Field* field = find_field(fields, it.key());
    // An unknown key is skipped without its value being looked at.
    if (!field) continue;
    // A null member still counts as present and goes to the reader, so an optional bool given null
    // fails instead of keeping its default.
    if (auto read = field->read(it.value()); !read) return read;
    seen[static_cast<std::size_t>(field - fields.data())] = true;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) return fail(missing_field(fields[i].key));
  }
  return ok_unit;
}

// The fields are read first and the length is checked last, so an element that does not
// decode is reported before an array that is too long.
Status<> decode_array(const Json& value, std::string_view description, std::span<const Field> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i < value.size()) {
      if (auto read = fields[i].read(value[i]); !read) return read;
    } else if (fields[i].required) {
      // `i` is the position of the missing field, not the array's length: with a required, an
      // optional and a required field, a one-element array skips position 1 and reports length 2.
      return fail(invalid_length(i, std::string(description) + " with " + std::to_string(fields.size()) +
                                        " elements"));
    }
  }
  if (value.size() > fields.size()) return fail(invalid_length(value.size(), "fewer elements in array"));
  return ok_unit;
}

}  // namespace

Status<> decode_record(const Json& value, std::string_view description, std::span<const Field> fields) {
  if (value.is_object()) return decode_object(value, fields);
  if (value.is_array()) return decode_array(value, description, fields);
  return fail(invalid_type(value, description));
}

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::optional<std::string>> read_opt_string(const Json& v) {
  // Null is a successful read, so through a Field it clears the target, whereas an absent key
  // leaves the target as it was.
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return std::optional<std::string>{v.get<std::string>()};
}

Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<double> read_f64(const Json& v) {
  if (!v.is_number()) return fail(invalid_type(v, "f64"));
  return v.get<double>();
}

Result<std::uint64_t> read_u64(const Json& v, std::string_view expectation) {
  // Must come before the signed check: is_number_integer is true for unsigned values as well, and
  // one above the int64 maximum would not survive the signed read below.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Documents built in code hold non-negative integers as signed ones too.
  if (v.is_number_integer()) {
    if (v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return fail(invalid_value(v, expectation));
  }
  return fail(invalid_type(v, expectation));
}

namespace {
template <class T>
Result<T> read_narrow_unsigned(const Json& v, std::string_view expectation) {
  auto wide = read_u64(v, expectation);
  if (!wide) return fail(std::move(wide).error());
  // Compared while still 64 bits wide, before the cast could wrap: 70000 read as a u16 exceeds
  // 65535 and fails, where the cast would give 4464.
  if (*wide > std::numeric_limits<T>::max()) return fail(invalid_value(v, expectation));
  return static_cast<T>(*wide);
}
}  // namespace

Result<std::uint32_t> read_u32(const Json& v) { return read_narrow_unsigned<std::uint32_t>(v, "u32"); }
Result<std::uint16_t> read_u16(const Json& v) { return read_narrow_unsigned<std::uint16_t>(v, "u16"); }

Result<std::vector<std::string>> read_string_list(const Json& v) { return read_list<std::string>(v, read_string); }

Result<StringMap> read_string_map(const Json& v) {
  if (!v.is_object()) return fail(invalid_type(v, "a map"));
  StringMap map;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto text = read_string(it.value());
    if (!text) return fail(std::move(text).error());
    map.insert_or_assign(it.key(), std::move(text).value());
  }
  return map;
}

namespace {
// The returned Field holds a reference to `target`, so the record must outlive it and stay in
// place. `target` is assigned only after a successful read.
template <class T, class Read>
Field make_field(std::string_view key, bool required, T& target, Read read) {
  return Field{key, required, [&target, read](const Json& v) -> Status<> {
                 auto value = read(v);
                 if (!value) return fail(std::move(value).error());
                 target = std::move(value).value();
                 return ok_unit;
               }};
}
}  // namespace

Field string_field(std::string_view key, bool required, std::string& target) {
  return make_field(key, required, target, read_string);
}
Field opt_string_field(std::string_view key, std::optional<std::string>& target) {
  return make_field(key, false, target, read_opt_string);
}
Field bool_field(std::string_view key, bool required, bool& target) {
  return make_field(key, required, target, read_bool);
}
Field string_list_field(std::string_view key, bool required, std::vector<std::string>& target) {
  return make_field(key, required, target, read_string_list);
}
Field string_map_field(std::string_view key, bool required, StringMap& target) {
  return make_field(key, required, target, read_string_map);
}

}  // namespace halvero
