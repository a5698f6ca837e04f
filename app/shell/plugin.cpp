/*
 * Gives plugins their default behaviour and the helpers their operations use to read arguments and
 * to answer. The typed readers look a key up through find_arg, check its JSON type and return
 * either the value or a finished rejection text, which a handler can hand to reject_with.
 * Resolving and rejecting both use the call's one reply, so a handler picks one of them, once per
 * call.
 */
#include "app/shell/plugin.hpp"

namespace halvero::app {
namespace {

std::string invalid_arg(const PluginCall& call, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + call.name + "`: " + std::string(reason);
}

// The command is named twice: a missing `label` in `plugin:window|set_title` ends in "command
// plugin:window|set_title missing required key label".
std::string missing_arg(const PluginCall& call, std::string_view key) {
  return invalid_arg(call, key, "command " + call.name + " missing required key " + std::string(key));
}

}  // namespace

Status<> Plugin::setup(Shell&) { return ok_unit; }
void Plugin::closing(Shell&) {}
Handled Plugin::handle(PluginCall&, Shell&) { return Handled::no; }

const Json* find_arg(const PluginCall& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto found = call.args.find(key);
  // The pointer leads into call.args, so it holds only while those arguments stay unchanged.
  return found == call.args.end() ? nullptr : &*found;
}

Result<std::string> string_arg(const PluginCall& call, std::string_view key) {
  const Json* value = find_arg(call, key);
  if (!value) return fail(missing_arg(call, key));
  // A key that is present but null is not missing; it fails here as the wrong type.
  if (!value->is_string()) return fail(invalid_arg(call, key, invalid_type(*value, "a string")));
  return value->get<std::string>();
}

Result<double> number_arg(const PluginCall& call, std::string_view key) {
  const Json* value = find_arg(call, key);
  if (!value) return fail(missing_arg(call, key));
  if (!value->is_number()) return fail(invalid_arg(call, key, invalid_type(*value, "a number")));
  return value->get<double>();
}

Result<std::optional<std::string>> opt_string_arg(const PluginCall& call, std::string_view key) {
  const Json* value = find_arg(call, key);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail(invalid_arg(call, key, invalid_type(*value, "a string")));
  return std::optional<std::string>(value->get<std::string>());
}

Result<bool> opt_bool_arg(const PluginCall& call, std::string_view key, bool fallback) {
  const Json* value = find_arg(call, key);
  if (!value || value->is_null()) return fallback;
  // The fallback covers absent and null only; a value of another type is rejected.
  if (!value->is_boolean()) return fail(invalid_arg(call, key, invalid_type(*value, "a boolean")));
  return value->get<bool>();
}

void resolve_with(PluginCall& call, const Json& value) { call.reply->resolve(to_compact(value)); }
void resolve_null(PluginCall& call) { call.reply->resolve("null"); }
void reject_with(PluginCall& call, std::string_view text) { call.reply->reject_text(text); }

std::string unsupported_text(std::string_view name) { return std::string(name) + " is not supported by this shell"; }

}  // namespace halvero::app
