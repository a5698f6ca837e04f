/*
 * Carries calls from the page to the program and their answers back. install adds a script holding
 * the key to the page and connects a message handler; each message then goes to receive, which
 * parses it and checks the key, and on to route, which checks the capabilities for the command and
 * the page's address. A call that passes goes to a plugin when its name is a plugin operation, and
 * otherwise to the invoke handler. A refusal on the way is sent as a rejection through the page's
 * reply.
 */
#include "app/shell/bridge.hpp"

#include <memory>
#include <utility>

#include "app/config/capabilities.hpp"
#include "app/shell/page_reply.hpp"
#include "app/shell/plugin.hpp"
#include "app/shell/scheme.hpp"
#include "app/shell/shell.hpp"
#ifdef HALVERO_TEST_HOOKS
#include "app/shell/test_hooks.hpp"
#endif

namespace halvero::app {
namespace {

constexpr std::string_view kKeyPlaceholder = "__HALVERO_KEY__";

std::string json_string(std::string_view text) {
  std::string json;
  write_json_string(json, text);
  return json;
}

}  // namespace

// Replaces each placeholder in one pass and does not scan the inserted key again: with the key k,
// a__HALVERO_KEY__b becomes akb. With no placeholder left, find gives npos and the whole remainder
// is appended.
std::string page_script(std::string_view script_template, std::string_view key) {
  std::string script;
  script.reserve(script_template.size());
  for (;;) {
    const auto at = script_template.find(kKeyPlaceholder);
    script.append(script_template.substr(0, at));
    if (at == std::string_view::npos) return script;
    script.append(key);
    script_template.remove_prefix(at + kKeyPlaceholder.size());
  }
}

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail("the call is not JSON: " + parsed.error());
  Json& message = *parsed;
  if (!message.is_object()) return fail("the call is not a JSON object");
  const auto key = message.find("key");
  const auto cmd = message.find("cmd");
  if (key == message.end() || !key->is_string()) return fail("the call has no key");
  if (cmd == message.end() || !cmd->is_string()) return fail("the call names no command");
  BridgeMessage result{key->get<std::string>(), cmd->get<std::string>(), Json::object()};
  // `args` may be left out and then stays an empty object; when present it is taken whatever its
  // JSON kind.
  if (auto args = message.find("args"); args != message.end()) result.args = std::move(*args);
  return result;
}

bool keys_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // Differences are gathered with OR and no early exit, so for equal lengths the loop's work does
  // not depend on where the keys differ.
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

Bridge::Bridge(Shell& shell, std::string key, InvokeHandler invoke)
    : shell_(shell), key_(std::move(key)), invoke_(std::move(invoke)) {}

void Bridge::install(WebKitUserContentManager* content, std::string_view script_template) {
  const std::string script = page_script(script_template, key_);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  const std::string handler(kMessageHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + handler;
  // The signal detail limits this to messages for the one handler name. `this` is passed as a bare
  // pointer, so the Bridge must live as long as the content manager can emit the signal.
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&Bridge::on_message), this);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  static_cast<Bridge*>(self)->receive(value, reply);
  return TRUE;
}

void Bridge::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto channels = std::make_shared<CallChannels>(shell_.page_link());
  if (!jsc_value_is_string(value)) {
    PageReply(shell_.page_link(), reply, jsc_value_get_context(value), channels).reject(json_string("the call is not JSON text"));
    return;
  }
  char* text = jsc_value_to_string(value);
  auto message = parse_bridge_message(text);
  // The parsed message owns its strings, so the C text can go before the result is looked at.
  g_free(text);
  auto page_reply = std::make_shared<PageReply>(shell_.page_link(), reply, jsc_value_get_context(value), channels);
  if (!message) {
    page_reply->reject(json_string(message.error()));
    return;
  }
  // The key is the check that counts: only the page script, in the top frame of this window's
  // page, holds it.
  if (!keys_equal(message->key, key_)) {
    page_reply->reject(json_string(kWrongKeyText));
    return;
  }
  route(std::move(*message), std::move(page_reply), page_channel_opener(std::move(channels)));
}

void Bridge::route(BridgeMessage message, std::shared_ptr<Reply> reply, ChannelOpener opener) {
#ifdef HALVERO_TEST_HOOKS
  record_page_call(message.cmd);
#endif
  Window* window = shell_.window();
  // No live window or no address leaves `uri` null, which counts as not local.
  const char* uri = window != nullptr && window->alive() ? webkit_web_view_get_uri(window->view()) : nullptr;
  const bool is_local = uri != nullptr && is_local_uri(uri);
  const std::string& label = shell_.window_config().label;
  if (auto allowed = shell_.context().capabilities->check(message.cmd, label, is_local); !allowed) {
    reply->reject(json_string(allowed.error()));
    return;
  }

  if (auto operation = operation_key(message.cmd)) {
    PluginCall call{message.cmd, std::move(operation->command), std::move(message.args),
                    std::make_shared<ReplyOnce>(reply), std::move(opener)};
    Plugin* plugin = shell_.plugin(operation->plugin);
    if (plugin == nullptr || plugin->handle(call, shell_) == Handled::no) {
      call.reply->reject_text(unsupported_text(call.name));
    }
    return;
  }

  Call call{message.cmd, std::move(message.args), reply, std::move(opener)};
#ifdef HALVERO_TEST_HOOKS
  if (invoke_test_hook(call, shell_) == Handled::yes) return;
#endif
  // `call` is moved into the handler, so the name is copied first; `reply` was copied into the
  // call, which leaves one here for rejecting an unknown name.
  const std::string name = call.name;
  if (invoke_(std::move(call)) == Handled::no) reply->reject(json_string(unknown_command_text(name)));
}

}  // namespace halvero::app
