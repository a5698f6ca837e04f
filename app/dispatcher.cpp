/*
 * Turns a named call into an answer by way of one static table that pairs each command name with
 * its argument decoders and its body. invoke_dispatcher looks the name up, then either runs the
 * entry on the calling thread or hands a coroutine to the runtime. On both paths decode_all comes
 * first, and a body runs only when its whole argument list has decoded. ReplyOnce carries the
 * result back, and a std::exception from a body becomes a rejection. Tasks hold references to
 * table entries and to the context, so both have to outlive them.
 */
#include "app/dispatcher.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "app/answer.hpp"
#include "app/args.hpp"
#include "app/commands/cli.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/files.hpp"
#include "app/commands/oauth.hpp"
#include "app/commands/requests.hpp"
#include "app/commands/secrets.hpp"
#include "app/commands/send.hpp"
#include "app/commands/settings.hpp"
#include "app/commands/workspace.hpp"

namespace halvero::app {
namespace {

// ---- Arguments -------------------------------------------------------------------------

// One argument of a command: its key and the decoder of its kind.
template <class T>
struct Arg {
  std::string_view key;
  Result<T> (*decode)(const ArgRequest&);
};

Arg<std::string> str(std::string_view key) { return {key, decode_string_arg}; }
Arg<std::optional<std::string>> opt_str(std::string_view key) { return {key, decode_opt_string_arg}; }
Arg<bool> boolean(std::string_view key) { return {key, decode_bool_arg}; }
Arg<double> number(std::string_view key) { return {key, decode_number_arg}; }
Arg<std::uint16_t> u16(std::string_view key) { return {key, decode_u16_arg}; }
// Same result type as u16 with another decoder: the compiler cannot tell the two apart, so a row
// that names the wrong helper still builds.
Arg<std::uint16_t> close_code(std::string_view key) { return {key, decode_close_code_arg}; }
Arg<std::vector<std::string>> str_list(std::string_view key) { return {key, decode_string_list_arg}; }
Arg<StringMap> vars(std::string_view key) { return {key, decode_variables_arg}; }
Arg<std::optional<Runs>> runs(std::string_view key) { return {key, decode_runs_arg}; }
Arg<RequestSpec> spec(std::string_view key) { return {key, decode_request_spec_arg}; }
Arg<std::optional<SendOptions>> options(std::string_view key) { return {key, decode_send_options_arg}; }
Arg<std::optional<WsOptions>> ws_options(std::string_view key) { return {key, decode_ws_options_arg}; }
Arg<FolderSettings> folder_settings(std::string_view key) { return {key, decode_folder_settings_arg}; }
Arg<ImportPlan> import_plan(std::string_view key) { return {key, decode_import_plan_arg}; }
Arg<ConflictPolicy> conflict(std::string_view key) { return {key, decode_conflict_policy_arg}; }
Arg<std::vector<ImportFile>> import_files(std::string_view key) { return {key, decode_import_files_arg}; }
Arg<EnvDoc> env_doc(std::string_view key) { return {key, decode_env_doc_arg}; }
Arg<std::vector<MockRoute>> mock_routes(std::string_view key) { return {key, decode_mock_routes_arg}; }
Arg<Json> json_value(std::string_view key) { return {key, decode_json_arg}; }
Arg<EventChannel> channel(std::string_view key) { return {key, decode_channel_arg}; }

// Decodes the arguments in table order; the first one that fails decides the rejection text.
template <class... T>
Result<std::tuple<T...>> decode_all(const Call& call, const std::tuple<Arg<T>...>& args) {
  std::tuple<std::optional<T>...> slots;
  std::string error;
  // The fold over && runs the lambdas from left to right and stops at the first false. For
  // set_env_var with a bad `name` and a bad `value`, only the error for `name` is produced and
  // `value` is not decoded.
  const bool decoded = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      const auto& arg = std::get<I>(args);
      auto value = arg.decode(ArgRequest(call, arg.key));
      if (!value) {
        error = std::move(value).error();
        return false;
      }
      std::get<I>(slots) = std::move(value).value();
      return true;
    }() && ...);
  }(std::index_sequence_for<T...>{});
  if (!decoded) return fail(std::move(error));
  // Reached only when each slot was filled, which is what makes the unchecked dereference valid.
  // The values are moved out, since the slots end with this function.
  return std::apply([](auto&... slot) { return std::tuple<T...>(std::move(*slot)...); }, slots);
}

// ---- Bodies ----------------------------------------------------------------------------

// Stands in the table for a body that this build does not have yet: the command is matched
// and its arguments decoded like any other, then the call is rejected.
struct NotYet {};
constexpr NotYet not_yet;

Answer not_available(std::string_view name) {
  return reject_text("`" + std::string(name) + "` is not available in this build yet");
}

// Runs on the caller's thread and returns once the body is done, so the borrowed row, context and
// call need to last only for this call. Decoding comes ahead of the NotYet test: ws_send with an
// argument that fails to decode is rejected with the decoder's text, not as unavailable.
template <class Body, class... T>
Answer run_at_once(const Body& body, std::string_view name, const std::tuple<Arg<T>...>& args,
                   DispatchContext& context, const Call& call) {
  auto decoded = decode_all(call, args);
  if (!decoded) return reject_text(decoded.error());
  // The test has to be made at compile time: NotYet cannot be called, so the other branch would
  // not compile for it.
  if constexpr (std::is_same_v<Body, NotYet>) {
    return not_available(name);
  } else {
    return std::apply([&](T&... value) { return body(context, std::move(value)...); }, *decoded);
  }
}

// A coroutine: its parameters are copied into its frame, and `call` lives in the frame of the
// task that awaits it.
template <class Body, class... T>
Task<Answer> run_task(Body body, std::string_view name, std::tuple<Arg<T>...> args, DispatchContext& context,
                      const Call& call) {
  auto decoded = decode_all(call, args);
  if (!decoded) co_return reject_text(decoded.error());
  if constexpr (std::is_same_v<Body, NotYet>) {
    co_return not_available(name);
  } else {
    // The tuple in `decoded` stays in this frame until the awaited body ends, so a body that took
    // an argument by reference still refers to a live object while it runs.
    auto started = std::apply([&](T&... value) { return body(context, std::move(value)...); }, *decoded);
    co_return co_await std::move(started);
  }
}

// ---- The table -------------------------------------------------------------------------
//
// A body is a function of the context and the decoded arguments, in table order:
// `Answer (DispatchContext&, T...)` for an at-once command, `Task<Answer> (DispatchContext&,
// T...)` for a task. Putting it in place of `not_yet` is all a new body needs here.

struct Entry {
  // info.task must agree with which function below is set: invoke_dispatcher chooses by the flag
  // alone, and calling an empty std::function throws std::bad_function_call.
  CommandInfo info;
  // Set for an at-once command: decodes the arguments and runs the body.
  std::function<Answer(DispatchContext&, const Call&)> at_once;
  // Set for a task command: a task that decodes the arguments and runs the body.
  std::function<Task<Answer>(DispatchContext&, const Call&)> task;
};

// Builds a row that runs on the calling thread, with the argument types deduced from the Arg
// helpers. `name` is kept as a view, so it must refer to text that lasts as long as the table, as
// the string literals in build_table do.
template <class Body, class... T>
Entry at_once(std::string_view name, Body body, Arg<T>... args) {
  std::tuple<Arg<T>...> list{args...};
  return Entry{{name, false},
               [body, name, list](DispatchContext& context, const Call& call) {
                 return run_at_once(body, name, list, context, call);
               },
               {}};
}

template <class Body, class... T>
Entry task(std::string_view name, Body body, Arg<T>... args) {
  std::tuple<Arg<T>...> list{args...};
  // The closure keeps its own copies of `body` and `list`; run_task copies them again into the
  // coroutine frame, so a running task borrows neither from the row.
  return Entry{{name, true},
               {},
               [body, name, list](DispatchContext& context, const Call& call) {
                 return run_task(body, name, list, context, call);
               }};
}

// Arguments reach a body by position, not by key. Two neighbours of one type can therefore be
// swapped without a compile error: with `from` and `to` exchanged in the rename_path row, the body
// would receive each in the other's place. The name app_ready is also compared in main.cpp, which
// trims start-up memory after that call, so the two spellings must match.
std::vector<Entry> build_table() {
  return {
      at_once("app_ready", app_ready, number("uiMs")),
      at_once("js_error", js_error, str("message")),
      at_once("initial_folder", initial_folder),
      task("send_request", send_request, str("id"), spec("spec"), vars("variables"), runs("runs"), opt_str("baseDir"),
           options("options"), channel("onProgress")),
      at_once("cancel_request", cancel_request, str("id")),
      at_once("secret_exists", secret_exists, str("name")),
      at_once("secret_set", secret_set, str("name"), str("value")),
      at_once("secret_delete", secret_delete, str("name")),
      at_once("cert_passphrase_set", cert_passphrase_set, str("host"), str("passphrase")),
      at_once("oauth_status", oauth_status, spec("spec"), vars("variables")),
      task("oauth_token", oauth_token, spec("spec"), vars("variables"), options("options"), boolean("forget")),
      at_once("open_workspace", open_workspace, str("root")),
      at_once("read_request", read_request, str("root"), str("rel")),
      at_once("save_request", save_request, str("root"), str("rel"), spec("spec")),
      at_once("create_request", create_request, str("root"), str("dir"), spec("spec")),
      at_once("duplicate_request", duplicate_request, str("root"), str("rel")),
      at_once("create_folder", create_folder, str("root"), str("rel")),
      at_once("rename_path", rename_path, str("root"), str("from"), str("to")),
      at_once("trash_path", trash_path, str("root"), str("rel")),
      at_once("create_workspace", create_workspace, str("parent"), str("name")),
      at_once("read_folder", read_folder, str("root"), str("dir")),
      at_once("write_folder", write_folder, str("root"), str("dir"), folder_settings("settings")),
      at_once("effective_request", effective_request, str("root"), str("rel"), spec("spec")),
      at_once("read_env_doc", read_env_doc, str("root")),
      at_once("write_env_doc", write_env_doc, str("root"), env_doc("doc")),
      at_once("set_env_var", set_env_var, str("root"), str("env"), str("name"), str("value"), boolean("private")),
      at_once("set_order", set_order, str("root"), str("dir"), str_list("names")),
      at_once("paths_exist", paths_exist, str_list("paths")),
      at_once("read_text_file", read_text_file, str("path")),
      at_once("save_bytes", save_bytes, str("path"), opt_str("base64"), opt_str("text")),
      at_once("body_files", body_files, str("baseDir"), str("body"), opt_str("contentType")),
      at_once("schema_cache_read", schema_cache_read, str("root"), str("key")),
      at_once("schema_cache_write", schema_cache_write, str("root"), str("key"), str("text")),
      task("ws_connect", not_yet, str("id"), spec("spec"), vars("variables"), runs("runs"), options("options"),
           ws_options("wsOptions"), channel("onEvent")),
      at_once("ws_send", not_yet, str("id"), str("text"), boolean("binary"), vars("variables")),
      at_once("ws_close", not_yet, str("id"), close_code("code"), opt_str("reason")),
      task("sse_connect", not_yet, str("id"), spec("spec"), vars("variables"), runs("runs"), options("options"),
           channel("onEvent")),
      at_once("sse_close", sse_close, str("id")),
      task("grpc_describe", not_yet, spec("spec"), vars("variables"), runs("runs"), opt_str("baseDir"),
           options("options")),
      at_once("grpc_schema", not_yet, str("descriptors")),
      at_once("grpc_example", not_yet, str("descriptors"), str("message")),
      task("grpc_call", not_yet, str("id"), spec("spec"), vars("variables"), runs("runs"), options("options"),
           str("descriptors"), channel("onEvent")),
      at_once("grpc_send", not_yet, str("id"), str("text"), vars("variables")),
      at_once("grpc_end", grpc_end, str("id")),
      at_once("grpc_cancel", not_yet, str("id")),
      at_once("mock_routes_openapi", not_yet, str("text")),
      task("mock_start", not_yet, mock_routes("routes"), u16("port"), channel("onHit")),
      task("mock_stop", not_yet),
      task("git_status", not_yet, str("root")),
      task("git_log", not_yet, str("root")),
      task("git_diff", not_yet, str("root"), str("path"), boolean("staged")),
      task("git_commit", not_yet, str("root"), str_list("paths"), str("message")),
      task("git_init", not_yet, str("root")),
      task("git_pull", not_yet, str("root")),
      task("git_push", not_yet, str("root")),
      task("git_switch", not_yet, str("root"), str("branch"), boolean("create")),
      task("git_remote_add", not_yet, str("root"), str("name"), str("url")),
      task("git_remote_remove", not_yet, str("root"), str("name")),
      task("git_remote_set_url", not_yet, str("root"), str("name"), str("url")),
      task("git_save_token", not_yet, str("root"), str("host"), str("username"), str("token")),
      at_once("import_preview", not_yet, import_files("files")),
      at_once("import_read_bruno", not_yet, str("path")),
      at_once("import_apply", not_yet, str("root"), str("target"), import_plan("plan"), conflict("conflict")),
      at_once("parse_curl", not_yet, str("text")),
      at_once("openapi_sync", not_yet, str("root"), str("dir"), str("text"), opt_str("env")),
      at_once("export_collection", not_yet, str("root"), str("dir"), str("format"), str("path"), opt_str("env")),
      at_once("to_curl", not_yet, spec("spec"), vars("variables"), runs("runs")),
      at_once("load_settings", load_settings),
      at_once("save_settings", save_settings, json_value("settings")),
      task("update_check", not_yet),
      task("update_install", not_yet),
      at_once("cli_status", cli_status),
      at_once("cli_install", cli_install),
  };
}

const std::vector<Entry>& entries() {
  // Built on first use, under the language's thread-safe initialisation of local statics, and not
  // changed afterwards. That keeps the addresses from find_entry and the references held by tasks
  // valid.
  static const std::vector<Entry> table = build_table();
  return table;
}

// Exact, case-sensitive match by linear scan; with a duplicated name the earlier row would win and
// the later one could not be reached. Null means no such command.
const Entry* find_entry(std::string_view name) {
  for (const Entry& entry : entries()) {
    if (entry.info.name == name) return &entry;
  }
  return nullptr;
}

// ---- Running a call --------------------------------------------------------------------

std::string failed_text(std::string_view name, std::string_view what) {
  return "`" + std::string(name) + "` failed: " + std::string(what);
}

// Library code under a body may still throw; the call is answered all the same.
void answer_at_once(const Entry& entry, const Call& call, DispatchContext& context, ReplyOnce& reply) {
  try {
    deliver(reply, entry.at_once(context, call));
  } catch (const std::exception& failure) {
    // deliver is inside the try as well, so an exception may arrive after an answer was given; the
    // test keeps the failure text from becoming a second one.
    if (!reply.answered()) reply.reject_text(failed_text(call.name, failure.what()));
  }
}

// The reply of a task command, owned by the task's frame. A task destroyed before it answered
// (its runtime shut down before or while it ran) answers as it goes.
class TaskReply {
 public:
  TaskReply(std::string_view name, std::shared_ptr<Reply> reply)
      : name_(name), reply_(std::make_unique<ReplyOnce>(std::move(reply))) {}
  // Moving empties the source's reply_. start_task moves the object into the coroutine's frame,
  // and the emptied original then skips its destructor's rejection.
  TaskReply(TaskReply&&) noexcept = default;
  TaskReply& operator=(TaskReply&&) = delete;
  ~TaskReply() {
    if (reply_ && !reply_->answered()) reply_->reject_text("`" + std::string(name_) + "` was stopped before it answered");
  }

  ReplyOnce& once() { return *reply_; }

 private:
  std::string_view name_;
  std::unique_ptr<ReplyOnce> reply_;
};

// `call` and `reply` are taken by value and so belong to this frame, because start_task's own
// objects end when it returns. `entry` and `context` are references and rely on the table and the
// shell to outlive the task.
Task<void> answer_from_task(const Entry& entry, Call call, DispatchContext& context, TaskReply reply) {
  std::optional<std::string> failed;
  try {
    Answer answer = co_await entry.task(context, call);
    deliver(reply.once(), std::move(answer));
  } catch (const std::exception& failure) {
    // Copies the message, since what() points into an exception object that may end with the
    // handler, and the rejection is sent after it.
    failed = failure.what();
  }
  if (failed && !reply.once().answered()) reply.once().reject_text(failed_text(call.name, *failed));
}

void start_task(const Entry& entry, Call call, DispatchContext& context) {
  // The reply is copied out of `call` before `call` is moved on the next line. From here on
  // TaskReply's destructor stands behind the answer, even if the coroutine is destroyed before its
  // first step.
  TaskReply reply(entry.info.name, call.reply);
  context.runtime.spawn(answer_from_task(entry, std::move(call), context, std::move(reply)));
}

}  // namespace

// Handled::yes says that the name was found, not that the command succeeded. A git_log call is
// answered with a rejection and still returns yes, while git_blame, which has no row, returns no
// with its reply untouched, so the caller can reject it.
Handled invoke_dispatcher(Call call, DispatchContext& context) {
  const Entry* entry = find_entry(call.name);
  if (!entry) return Handled::no;
  if (entry->info.task) {
    start_task(*entry, std::move(call), context);
  } else {
    ReplyOnce reply(call.reply);
    answer_at_once(*entry, call, context, reply);
  }
  return Handled::yes;
}

std::string unknown_command_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

// Copies the name and kind of each row once, so callers can list the commands without seeing
// Entry, which is private to this file. The names are views of the same literals.
const std::vector<CommandInfo>& command_table() {
  static const std::vector<CommandInfo> table = [] {
    std::vector<CommandInfo> infos;
    for (const Entry& entry : entries()) infos.push_back(entry.info);
    return infos;
  }();
  return table;
}

}  // namespace halvero::app
