// The page <-> native bridge. At document start the top frame gets the page script (the
// interface's bridge-inject script with this process's key in it), which defines the frozen
// window.__HALVERO__. Its calls arrive as script messages with a reply on the handler "halvero":
// the JSON text {"key", "cmd", "args"}. A call with the wrong key is refused; every call passes
// the capability check; shell operations ("plugin:<name>|<op>") go to the plugins, every other
// name to the program's command handler (the dispatcher).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "app/call.hpp"
#include "app/dispatcher.hpp"
#include "core/json/json.hpp"
#include "core/base/result.hpp"

namespace halvero::app {

class Shell;

inline constexpr std::string_view kMessageHandler = "halvero";
// Handles the program's own commands; Handled::no for a name it does not know.
using InvokeHandler = std::function<Handled(Call call)>;

// The page script with `key` in place of every "__HALVERO_KEY__".
std::string page_script(std::string_view script_template, std::string_view key);

// One script message, as the page script sends it.
struct BridgeMessage {
  std::string key;
  std::string cmd;
  Json args;
};
// Fails with a sentence when the text is not such a message.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// Compares two keys in time that does not depend on where they differ.
bool keys_equal(std::string_view a, std::string_view b);

// The page text of the bridge's own refusals.
inline constexpr std::string_view kWrongKeyText = "the call did not come from this window's page";

class Bridge {
 public:
  Bridge(Shell& shell, std::string key, InvokeHandler invoke);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Adds the page script and the message handler to `content`.
  void install(WebKitUserContentManager* content, std::string_view script_template);

 private:
  static gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  void route(BridgeMessage message, std::shared_ptr<Reply> reply, ChannelOpener opener);

  Shell& shell_;
  std::string key_;
  InvokeHandler invoke_;
};

}  // namespace halvero::app
