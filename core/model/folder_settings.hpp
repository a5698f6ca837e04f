// What a workspace folder passes on to the requests inside it, and its JSON form.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json/decode.hpp"
#include "core/json/json.hpp"
#include "core/model/model.hpp"
#include "core/base/result.hpp"

namespace halvero {

struct FolderSettings {
  std::vector<KeyValue> headers;
  std::optional<Auth> auth;
  StringMap variables;
  std::optional<std::string> preScript;
  std::optional<std::string> postScript;
  std::optional<std::string> docs;
  bool operator==(const FolderSettings&) const = default;
};

// Accepts an object (every key optional, unknown keys skipped) or an array of up to six
// fields. Fails with the reader's message: "invalid type: null, expected a sequence",
// "invalid length 7, expected fewer elements in array", "missing field `kind`", ...
Result<FolderSettings> decode_folder_settings(const Json& value);

// Writes one object with all six keys in declaration order: absent texts and auth as null,
// variables in ascending byte order of their names.
void write_folder_settings_json(JsonWriter& out, const FolderSettings& settings);

// The compact JSON text of the settings.
std::string to_json(const FolderSettings& settings);

}  // namespace halvero
