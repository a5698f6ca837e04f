/*
 * Turns import plans, conflict policies and import files into JSON and back. The plan's decoder is
 * built from smaller ones: lists and maps are read by passing an element decoder to read_list or
 * read_map, and requests, key-value lists and folder settings reuse the model's own decoders. The
 * writers mirror this nesting, each helper adding one complete value at the point where its caller
 * has just written a key or opened an array.
 */
#include "core/model/import_plan.hpp"

#include <array>

namespace halvero {
namespace {

// The "spec" closure passes the nested object to decode_request_spec, so a request without "url"
// fails with that decoder's message, "missing field `url`".
Result<PlannedRequest> decode_planned_request(const Json& value) {
  PlannedRequest request;
  const Field fields[] = {
      string_field("path", true, request.path),
      {"spec", true, [&](const Json& v) { return store(request.spec, decode_request_spec(v)); }},
  };
  return decode_into(request, value, "struct PlannedRequest", fields);
}

// Both lists are required even when there is nothing to add; an environment without private values
// has to send "private":[].
Result<PlannedEnv> decode_planned_env(const Json& value) {
  PlannedEnv env;
  const Field fields[] = {
      string_field("name", true, env.name),
      {"public", true, [&](const Json& v) { return store(env.public_, decode_key_values(v)); }},
      {"private", true, [&](const Json& v) { return store(env.private_, decode_key_values(v)); }},
  };
  return decode_into(env, value, "struct PlannedEnv", fields);
}

void write_string_list(JsonWriter& out, const std::vector<std::string>& list) {
  out.begin_array();
  for (const std::string& text : list) out.string(text);
  out.end_array();
}

void write_planned_request(JsonWriter& out, const PlannedRequest& request) {
  out.begin_object();
  out.key("path").string(request.path);
  out.key("spec");
  write_request_spec(out, request.spec);
  out.end_object();
}

// serialize_key_values writes key and list together, unlike write_string_list, which needs its key
// written first.
void write_planned_env(JsonWriter& out, const PlannedEnv& env) {
  out.begin_object();
  out.key("name").string(env.name);
  serialize_key_values(out, "public", env.public_);
  serialize_key_values(out, "private", env.private_);
  out.end_object();
}

// Compares the word exactly, so "Skip" is an unknown variant. The error text spells out the
// accepted words separately from the table, so a new policy has to be added in both places.
Result<ConflictPolicy> conflict_policy_named(const std::string& word) {
  static constexpr std::array<std::pair<std::string_view, ConflictPolicy>, 3> kPolicies{{
      {"skip", ConflictPolicy::skip},
      {"rename", ConflictPolicy::rename},
      {"overwrite", ConflictPolicy::overwrite},
  }};
  for (const auto& [name, policy] : kPolicies) {
    if (word == name) return policy;
  }
  return fail("unknown variant `" + word + "`, expected one of `skip`, `rename`, `overwrite`");
}

}  // namespace

Result<ImportPlan> decode_import_plan(const Json& value) {
  ImportPlan plan;
  // Rows follow the member order of ImportPlan because the array form is matched by position. A
  // new member belongs at the same place in the struct, here and in write_import_plan.
  const Field fields[] = {
      string_field("kind", true, plan.kind),
      string_field("name", true, plan.name),
      string_list_field("folders", true, plan.folders),
      {"requests", true,
       [&](const Json& v) { return store(plan.requests, read_list<PlannedRequest>(v, decode_planned_request)); }},
      {"shared", true, [&](const Json& v) { return store(plan.shared, decode_key_values(v)); }},
      {"environments", true,
       [&](const Json& v) { return store(plan.environments, read_list<PlannedEnv>(v, decode_planned_env)); }},
      {"order", true,
       [&](const Json& v) { return store(plan.order, read_map<std::vector<std::string>>(v, read_string_list)); }},
      string_list_field("warnings", true, plan.warnings),
      {"folderSettings", false,
       [&](const Json& v) {
         return store(plan.folderSettings, read_map<FolderSettings>(v, decode_folder_settings));
       }},
  };
  return decode_into(plan, value, "struct ImportPlan", fields);
}

void write_import_plan(JsonWriter& out, const ImportPlan& plan) {
  out.begin_object();
  out.key("kind").string(plan.kind);
  out.key("name").string(plan.name);
  out.key("folders");
  write_string_list(out, plan.folders);
  out.key("requests").begin_array();
  for (const PlannedRequest& request : plan.requests) write_planned_request(out, request);
  out.end_array();
  serialize_key_values(out, "shared", plan.shared);
  out.key("environments").begin_array();
  for (const PlannedEnv& env : plan.environments) write_planned_env(out, env);
  out.end_array();
  out.key("order").begin_object();
  // Iterating the std::map gives ascending folder paths, so equal plans produce the same text. The
  // order of names inside each list is kept as stored.
  for (const auto& [path, names] : plan.order) {
    out.key(path);
    write_string_list(out, names);
  }
  out.end_object();
  out.key("warnings");
  write_string_list(out, plan.warnings);
  // Leaving the key out is fine for reading back, since the decoder marks folderSettings as
  // optional and the map then stays empty.
  if (!plan.folderSettings.empty()) {
    out.key("folderSettings").begin_object();
    for (const auto& [path, settings] : plan.folderSettings) {
      out.key(path);
      write_folder_settings_json(out, settings);
    }
    out.end_object();
  }
  out.end_object();
}

std::string to_json(const ImportPlan& plan) {
  std::string text;
  JsonWriter out(text);
  write_import_plan(out, plan);
  return text;
}

// A string is looked up directly, an object through its single key: "skip" and {"skip":null} both
// give ConflictPolicy::skip.
Result<ConflictPolicy> decode_conflict_policy(const Json& value) {
  if (value.is_string()) return conflict_policy_named(value.get_ref<const std::string&>());
  if (!value.is_object()) return fail(invalid_type(value, "string or map"));
  // Also turns away the empty object, which makes it valid to dereference begin() below.
  if (value.size() != 1) return fail(invalid_value(value, "map with a single key"));
  const auto member = value.begin();
  auto policy = conflict_policy_named(member.key());
  // The word is checked before its value, so {"x":1} reports the unknown variant `x`, while
  // {"skip":1} reports "invalid type: integer `1`, expected unit".
  if (!policy) return policy;
  // A policy word carries no data, so its one member must hold nothing.
  if (!member.value().is_null()) return fail(invalid_type(member.value(), "unit"));
  return policy;
}

Result<ImportFile> decode_import_file(const Json& value) {
  ImportFile file;
  const Field fields[] = {
      string_field("name", true, file.name),
      string_field("text", true, file.text),
  };
  return decode_into(file, value, "struct ImportFile", fields);
}

Result<std::vector<ImportFile>> decode_import_files(const Json& value) {
  return read_list<ImportFile>(value, decode_import_file);
}

// An empty list gives [], which decode_import_files reads back as an empty list.
void write_import_files(JsonWriter& out, const std::vector<ImportFile>& files) {
  out.begin_array();
  for (const ImportFile& file : files) {
    out.begin_object();
    out.key("name").string(file.name);
    out.key("text").string(file.text);
    out.end_object();
  }
  out.end_array();
}

}  // namespace halvero
