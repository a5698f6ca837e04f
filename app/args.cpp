/*
 * Takes one argument at a time out of a call and turns it into a typed value. A public decoder
 * chooses a reader and passes it to required or optional, which fetch the value through
 * ArgRequest::lookup, settle what absence and null mean, and wrap the reader's bare error with the
 * key and command. Nothing is changed in the call, so arguments can be decoded in any order.
 */
#include "app/args.hpp"

#include <utility>

namespace halvero::app {

Result<const Json*> ArgRequest::lookup() const {
  // This test must precede std::get<Json> below, which throws when the variant holds RawBytes.
  if (std::holds_alternative<RawBytes>(call_.args)) {
    return fail(invalid("command " + call_.name + " expected a value for key " + std::string(key_) +
                        " but the IPC call used a bytes payload"));
  }
  const Json& args = std::get<Json>(call_.args);
  // A successful result holding a null pointer means absent, which is distinct from a failure; the
  // callers decide whether absence is an error.
  if (!args.is_object()) return static_cast<const Json*>(nullptr);
  const auto found = args.find(key_);
  if (found == args.end()) return static_cast<const Json*>(nullptr);
  // Points into the call's own JSON without copying, so it is usable only while the call lives and
  // its arguments stay unmodified.
  return &*found;
}

std::string ArgRequest::invalid(std::string_view message) const {
  std::string text = "invalid args `";
  text.append(key_).append("` for command `").append(call_.name).append("`: ").append(message);
  return text;
}

std::string ArgRequest::missing() const {
  return invalid("command " + call_.name + " missing required key " + std::string(key_));
}

namespace {

// A required kind: the key must be present; its value (null included) goes to the reader.
template <class Read>
auto required(const ArgRequest& request, Read read) -> decltype(read(std::declval<const Json&>())) {
  auto value = request.lookup();
  // The error from lookup is already wrapped, so it passes through as it is; wrapping it again
  // would repeat the "invalid args" prefix.
  if (!value) return fail(std::move(value).error());
  // Compares the pointer, not the JSON: a key holding null gives a non-null pointer and still
  // reaches the reader.
  if (*value == nullptr) return fail(request.missing());
  auto decoded = read(**value);
  if (!decoded) return fail(request.invalid(decoded.error()));
  return decoded;
}

// An optional kind: an absent key and null both give `none`; anything else goes to the reader.
template <class T, class Read>
Result<T> optional(const ArgRequest& request, T none, Read read) {
  auto value = request.lookup();
  if (!value) return fail(std::move(value).error());
  // The pointer is tested first because is_null on an absent value would dereference null.
  if (*value == nullptr || (*value)->is_null()) return none;
  auto decoded = read(**value);
  if (!decoded) return fail(request.invalid(decoded.error()));
  // Converts from the reader's type to T, for example from std::string to
  // std::optional<std::string>.
  return T(std::move(decoded).value());
}

// A reader that cannot fail, which lets decode_json_arg share the presence check in required.
Result<Json> copy_json(const Json& value) { return value; }

}  // namespace

Result<std::string> decode_string_arg(const ArgRequest& request) { return required(request, read_string); }

Result<std::optional<std::string>> decode_opt_string_arg(const ArgRequest& request) {
  return optional(request, std::optional<std::string>{}, read_string);
}

Result<bool> decode_bool_arg(const ArgRequest& request) { return required(request, read_bool); }

Result<double> decode_number_arg(const ArgRequest& request) { return required(request, read_f64); }

Result<std::uint16_t> decode_u16_arg(const ArgRequest& request) { return required(request, read_u16); }

Result<std::uint16_t> decode_close_code_arg(const ArgRequest& request) {
  constexpr std::uint16_t normal_closure = 1000;
  // An absent key or null gives 1000, and a present 1001 is read as 1001; a value that read_u16
  // refuses fails rather than falling back to 1000.
  return optional(request, normal_closure, read_u16);
}

Result<std::vector<std::string>> decode_string_list_arg(const ArgRequest& request) {
  return required(request, read_string_list);
}

Result<StringMap> decode_variables_arg(const ArgRequest& request) { return required(request, read_string_map); }

Result<std::optional<Runs>> decode_runs_arg(const ArgRequest& request) {
  return optional(request, std::optional<Runs>{}, decode_runs);
}

Result<RequestSpec> decode_request_spec_arg(const ArgRequest& request) {
  return required(request, decode_request_spec);
}

Result<std::optional<SendOptions>> decode_send_options_arg(const ArgRequest& request) {
  return optional(request, std::optional<SendOptions>{}, decode_send_options);
}

Result<std::optional<WsOptions>> decode_ws_options_arg(const ArgRequest& request) {
  return optional(request, std::optional<WsOptions>{}, decode_ws_options);
}

Result<FolderSettings> decode_folder_settings_arg(const ArgRequest& request) {
  return required(request, decode_folder_settings);
}

Result<ImportPlan> decode_import_plan_arg(const ArgRequest& request) {
  return required(request, decode_import_plan);
}

Result<ConflictPolicy> decode_conflict_policy_arg(const ArgRequest& request) {
  return optional(request, ConflictPolicy::rename, decode_conflict_policy);
}

Result<std::vector<ImportFile>> decode_import_files_arg(const ArgRequest& request) {
  return required(request, decode_import_files);
}

Result<EnvDoc> decode_env_doc_arg(const ArgRequest& request) { return required(request, decode_env_doc); }

Result<std::vector<MockRoute>> decode_mock_routes_arg(const ArgRequest& request) {
  return required(request, decode_mock_routes);
}

Result<Json> decode_json_arg(const ArgRequest& request) { return required(request, copy_json); }

Result<EventChannel> decode_channel_arg(const ArgRequest& request) {
  return required(request, [&request](const Json& value) -> Result<EventChannel> {
    // Calling an empty std::function throws, so a call without an opener is turned into an
    // ordinary failure, which required then wraps like a reader's message.
    if (!request.open_channel()) return fail("this caller cannot open event channels");
    return request.open_channel()(value, request.key());
  });
}

}  // namespace halvero::app
