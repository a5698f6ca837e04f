/*
 * Reads and writes a folder's settings by combining the request model's header and auth code with
 * generic field readers. Decoding binds each key to a member of a local object, which is returned
 * only if decode_record succeeds.
 */
#include "core/model/folder_settings.hpp"

namespace halvero {
namespace {


void write_string_map(JsonWriter& out, const StringMap& map) {
  out.begin_object();
  for (const auto& [name, value] : map) out.key(name).string(value);
  out.end_object();
}

// The result points into `text`, so the optional must stay alive and unchanged while the pointer
// is used.
const std::string* optional_text(const std::optional<std::string>& text) { return text ? &*text : nullptr; }

}  // namespace

Result<FolderSettings> decode_folder_settings(const Json& value) {
  FolderSettings settings;
  // The closures write into `settings` by reference. Row order matters for the array form: moving
  // a row changes which element fills which member.
  const Field fields[] = {
      {"headers", false, [&](const Json& v) { return store(settings.headers, decode_key_values(v)); }},
      {"auth", false, [&](const Json& v) { return store(settings.auth, decode_auth(v)); }},
      string_map_field("variables", false, settings.variables),
      opt_string_field("preScript", settings.preScript),
      opt_string_field("postScript", settings.postScript),
      opt_string_field("docs", settings.docs),
  };
  if (auto decoded = decode_record(value, "struct FolderSettings", fields); !decoded) {
    return fail(std::move(decoded).error());
  }
  return settings;
}

void write_folder_settings_json(JsonWriter& out, const FolderSettings& settings) {
  out.begin_object();
  serialize_key_values(out, "headers", settings.headers);
  // serialize_auth writes the "auth" key itself, so no key() call comes before it.
  serialize_auth(out, settings.auth);
  out.key("variables");
  write_string_map(out, settings.variables);
  out.key("preScript").optional_string(optional_text(settings.preScript));
  out.key("postScript").optional_string(optional_text(settings.postScript));
  out.key("docs").optional_string(optional_text(settings.docs));
  out.end_object();
}

std::string to_json(const FolderSettings& settings) {
  std::string text;
  // The writer appends to `text` by reference, so `text` is declared first and holds the full JSON
  // after the outer object closes.
  JsonWriter out(text);
  write_folder_settings_json(out, settings);
  return text;
}

}  // namespace halvero
