// Taking a command's arguments out of its call, one key at a time.
//
// Every decoder fails with the full rejection text of the call:
// "invalid args `{key}` for command `{command}`: {message}", where the message is
// "command {command} missing required key {key}" for a required key that is absent, the
// JSON reader's message for a value that does not decode, and the bytes-payload message when
// the call carried raw bytes instead of JSON. Arguments that are JSON but not an object count
// as an object without keys. Optional kinds take an absent key and null alike as none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/call.hpp"
#include "core/json/decode.hpp"
#include "core/model/env_doc.hpp"
#include "core/model/folder_settings.hpp"
#include "core/model/import_plan.hpp"
#include "core/json/json.hpp"
#include "core/model/mock_route.hpp"
#include "core/model/model.hpp"
#include "core/base/result.hpp"
#include "core/model/runs.hpp"
#include "core/model/send_options.hpp"

namespace halvero::app {

// One argument of one call: the command asking, the key, and the call it reads from. The
// call must outlive the request.
class ArgRequest {
 public:
  ArgRequest(const Call& call, std::string_view key) : call_(call), key_(key) {}

  std::string_view command() const { return call_.name; }
  std::string_view key() const { return key_; }

  // The value under the key, or nullptr when the key is absent. Fails (wrapped) when the call
  // carried raw bytes.
  Result<const Json*> lookup() const;
  // "invalid args `{key}` for command `{command}`: {message}"
  std::string invalid(std::string_view message) const;
  // The wrapped "command {command} missing required key {key}".
  std::string missing() const;

  const ChannelOpener& open_channel() const { return call_.open_channel; }

 private:
  const Call& call_;
  std::string_view key_;
};

Result<std::string> decode_string_arg(const ArgRequest& request);
Result<std::optional<std::string>> decode_opt_string_arg(const ArgRequest& request);
Result<bool> decode_bool_arg(const ArgRequest& request);
Result<double> decode_number_arg(const ArgRequest& request);        // any JSON number
Result<std::uint16_t> decode_u16_arg(const ArgRequest& request);    // an integer 0..65535
// The close code of a WebSocket: an optional 16-bit number, 1000 when absent or null.
Result<std::uint16_t> decode_close_code_arg(const ArgRequest& request);
Result<std::vector<std::string>> decode_string_list_arg(const ArgRequest& request);
// An object whose values are strings ("a map"), held sorted by name.
Result<StringMap> decode_variables_arg(const ArgRequest& request);
// The stored responses; none when absent or null.
Result<std::optional<Runs>> decode_runs_arg(const ArgRequest& request);
Result<RequestSpec> decode_request_spec_arg(const ArgRequest& request);
// None when absent or null: the command then uses its own defaults.
Result<std::optional<SendOptions>> decode_send_options_arg(const ArgRequest& request);
Result<std::optional<WsOptions>> decode_ws_options_arg(const ArgRequest& request);
Result<FolderSettings> decode_folder_settings_arg(const ArgRequest& request);
Result<ImportPlan> decode_import_plan_arg(const ArgRequest& request);
// Absent or null means rename.
Result<ConflictPolicy> decode_conflict_policy_arg(const ArgRequest& request);
Result<std::vector<ImportFile>> decode_import_files_arg(const ArgRequest& request);
Result<EnvDoc> decode_env_doc_arg(const ArgRequest& request);
Result<std::vector<MockRoute>> decode_mock_routes_arg(const ArgRequest& request);
// Any JSON value, null included, taken unchanged; the key must be present.
Result<Json> decode_json_arg(const ArgRequest& request);
// Opens the event channel named by the value through the call's opener; the key must be present.
Result<EventChannel> decode_channel_arg(const ArgRequest& request);

}  // namespace halvero::app
