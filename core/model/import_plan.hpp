// What an import will write into the workspace, the policy for files that already exist,
// and the input files an import reads; their JSON form in both directions.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/model/folder_settings.hpp"
#include "core/json/json.hpp"
#include "core/model/model.hpp"
#include "core/base/result.hpp"

namespace halvero {

// One request file to write; `path` is relative to the plan's target, "/" between levels.
struct PlannedRequest {
  std::string path;
  RequestSpec spec;
  bool operator==(const PlannedRequest&) const = default;
};

// One environment to add: values for the public and for the private environment file.
struct PlannedEnv {
  std::string name;
  std::vector<KeyValue> public_;
  std::vector<KeyValue> private_;
  bool operator==(const PlannedEnv&) const = default;
};

struct ImportPlan {
  std::string kind;  // the source format, named by the importer that built the plan
  std::string name;
  std::vector<std::string> folders;
  std::vector<PlannedRequest> requests;
  std::vector<KeyValue> shared;
  std::vector<PlannedEnv> environments;
  std::map<std::string, std::vector<std::string>> order;  // folder path -> entry names
  std::vector<std::string> warnings;
  std::map<std::string, FolderSettings> folderSettings;  // folder path -> settings
  bool operator==(const ImportPlan&) const = default;
};

// What writing a plan does with a request file that already exists.
enum class ConflictPolicy { skip, rename, overwrite };

struct ImportFile {
  std::string name;
  std::string text;
  bool operator==(const ImportFile&) const = default;
};

// Accepts an object or an array of the fields in declaration order; every field but
// folderSettings is required. Fails with the reader's message: "missing field `warnings`",
// "invalid length 7, expected struct ImportPlan with 9 elements", "missing field `url`", ...
Result<ImportPlan> decode_import_plan(const Json& value);
// Writes one object; folderSettings is left out when empty.
void write_import_plan(JsonWriter& out, const ImportPlan& plan);
std::string to_json(const ImportPlan& plan);

// For a value that is present and not null (callers take absent or null as `rename`).
// Accepts "skip", "rename", "overwrite" or an object with one of them as its only key and
// null as its value. Fails with "unknown variant `x`, expected one of `skip`, `rename`,
// `overwrite`", "invalid value: map, expected map with a single key", "invalid type: integer
// `1`, expected unit" (a non-null member value) or "invalid type: ..., expected string or map".
Result<ConflictPolicy> decode_conflict_policy(const Json& value);

// Both keys are required; fails with the reader's message ("missing field `text`", ...).
Result<ImportFile> decode_import_file(const Json& value);
// The value must be an array ("invalid type: ..., expected a sequence").
Result<std::vector<ImportFile>> decode_import_files(const Json& value);
// Writes one array of {"name","text"} objects.
void write_import_files(JsonWriter& out, const std::vector<ImportFile>& files);

}  // namespace halvero
