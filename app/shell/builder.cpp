#include "app/shell/builder.hpp"

#include "app/shell/app_plugin.hpp"
#include "app/shell/event.hpp"
#include "app/shell/inject_script.hpp"
#include "app/shell/navigation.hpp"
#include "app/shell/path_plugin.hpp"
#include "app/shell/random_key.hpp"
#include "app/shell/rendering.hpp"
#include "app/shell/scheme.hpp"
#include "app/shell/window_plugin.hpp"

namespace halvero::app {
namespace {

std::string folder_of(const char* base, const std::string& identifier) {
  gchar* path = g_build_filename(base, identifier.c_str(), nullptr);
  std::string folder(path);
  g_free(path);
  return folder;
}

// The page's script engine compiles a function with its optimising compiler (DFG) after about a
// thousand runs: the first render alone runs Preact's diff and the store's code that often. That
// compiler's output and data then hold about 1.5 MB of the page's process from the start on, and
// the compiler's own code another 3 MB when no other WebKit program on the machine has touched
// it (measured on the test machine: 10.9-11.5 instead of 12.6 MB anonymous; 68 instead of 72.5 MB
// private when alone). Ten times the runs still optimises what real work keeps hot (the
// 5,000-request tree's open, scroll and filter measured the same), but not what only the start
// ran. The first compiler (baseline) likewise waits for 5,000 runs instead of 500: what the start
// runs a few hundred times stays interpreted, which keeps another 2.4 MB of the page's process
// free (33.4 -> 31.0 MB private) and measured the same for the start and the tree (open, filter:
// five alternating sets of three runs). The page's processes inherit the variables; a value already
// set wins.
//
// A big response's text lives through the collections made while it arrives and shows, so by the time
// its tab closes it sits with the old objects, which the collector's quick young-only passes never look
// at; and a quiet page allocates nothing more, so nothing starts a whole-heap pass: 100 MiB of dead text
// stayed for as long as the page was idle (a 100 MiB body shown for 3 s, then closed: 20 s later the
// page's process held 204-237 MiB in 7 of 7 runs, 105 after start-up; 122 MiB more anonymous memory).
// With every pass whole-heap and the collector's timers, which follow the page's last allocation, at
// their quickest (a pass within about a quarter of a second, still capped at the collector's own
// share of the CPU), the close's own small allocations bring a pass that frees it: back within 3 s in
// 11 of 11 runs, 10 MiB of anonymous memory over start-up. Typing in a 1 MiB body, start-up time and
// idle memory measured the same with them (alternating runs).
void tune_page_scripts() {
  g_setenv("JSC_thresholdForOptimizeAfterWarmUp", "10000", FALSE);
  g_setenv("JSC_thresholdForJITAfterWarmUp", "5000", FALSE);
  g_setenv("JSC_useGenerationalGC", "false", FALSE);
  g_setenv("JSC_percentCPUPerMBForEdenTimer", "1000", FALSE);
  g_setenv("JSC_percentCPUPerMBForFullTimer", "1000", FALSE);
}

// Local storage, IndexedDB and caches live in the program's own folders, named like its
// configuration folder.
WebKitWebContext* make_web_context(const AppContext& context) {
  const std::string& identifier = context.config.identity.identifier;
  const std::string data = folder_of(g_get_user_data_dir(), identifier);
  const std::string cache = folder_of(g_get_user_cache_dir(), identifier);
  WebKitWebsiteDataManager* storage = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                     "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(storage);
  g_object_unref(storage);
  // The interface comes from memory: WebKit's page and resource caches would only hold copies.
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_scheme(web, *context.assets, context.config.security.csp);
  return web;
}

WebKitWebView* view_for_automation(WebKitAutomationSession*, gpointer shell) {
  Window* window = static_cast<Shell*>(shell)->window();
  return window != nullptr ? window->view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer shell) {
  const auto& identity = static_cast<Shell*>(shell)->context().config.identity;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, identity.product_name.c_str());
  webkit_application_info_set_version(info, webkit_get_major_version(), webkit_get_minor_version(),
                                      webkit_get_micro_version());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(view_for_automation), shell);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer shell) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // Channels and listeners belong to the page that set them up.
  auto* self = static_cast<Shell*>(shell);
  self->page_link()->next_generation();
  self->events().clear();
}

void on_window_destroyed(GtkWidget*, gpointer shell) {
  auto* self = static_cast<Shell*>(shell);
  self->page_link()->detach();
  self->events().clear();
  // A shell that failed to build is destroyed before its loop ever ran.
  if (gtk_main_level() > 0) gtk_main_quit();
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer shell) {
  static_cast<Shell*>(shell)->request_close();
  return TRUE;
}

}  // namespace

Result<ShellBuilder> ShellBuilder::create() {
  auto key = random_key();
  if (!key) return fail(std::move(key).error());
  return ShellBuilder(std::move(*key));
}

ShellBuilder& ShellBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}

ShellBuilder& ShellBuilder::automation(bool allowed) {
  automation_ = allowed;
  return *this;
}

Result<std::unique_ptr<Shell>> ShellBuilder::build(AppContext context, GtkMainThread& main_thread) {
  if (context.config.windows.empty()) return fail("the configuration describes no window");
  choose_rendering();
  tune_page_scripts();
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (is DISPLAY set?)");
  g_set_application_name(context.config.identity.product_name.c_str());

  auto shell = std::make_unique<Shell>(std::move(context), main_thread);
  Shell* self = shell.get();
  const WindowConfig& config = shell->window_config();

  WebKitWebContext* web = make_web_context(shell->context());
  if (automation_) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), self);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  shell->bridge_ = std::make_unique<Bridge>(*self, key_, std::move(invoke_));
  shell->bridge_->install(content, inject_script_template());
  shell->window_ = std::make_unique<Window>(config, shell->context().window_icon, web, content, automation_);
  g_object_unref(content);
  g_object_unref(web);

  Window& window = *shell->window_;
  shell->page_link_->attach(window.view());
  g_signal_connect(window.view(), "load-changed", G_CALLBACK(on_load_changed), self);
  g_signal_connect(window.gtk_window(), "delete-event", G_CALLBACK(on_delete), self);
  g_signal_connect(window.gtk_window(), "destroy", G_CALLBACK(on_window_destroyed), self);
  guard_navigation(*self);

  shell->plugins_.push_back(std::make_unique<WindowPlugin>());
  shell->plugins_.push_back(std::make_unique<WebviewPlugin>());
  shell->plugins_.push_back(std::make_unique<AppPlugin>());
  shell->plugins_.push_back(std::make_unique<EventPlugin>());
  shell->plugins_.push_back(std::make_unique<PathPlugin>());
  for (auto& plugin : plugins_) shell->plugins_.push_back(std::move(plugin));
  for (const auto& plugin : shell->plugins_) {
    if (auto ready = plugin->setup(*self); !ready) {
      return fail("the " + std::string(plugin->name()) + " plugin could not start: " + ready.error());
    }
  }

  // Loading starts the page's processes while the window is being realized. The first page goes
  // with the load itself: asked for through the scheme it waits for a round trip through this
  // process before the page can start (about 25 ms of the start on the test machine). Its policy
  // goes in as a meta element; reloads and fetches of the page come through the scheme, with the
  // policy as a header.
  const std::string uri = page_uri(config);
  const AppContext& app = shell->context();
  if (auto page = page_with_policy(*app.assets, app.config.security.csp, uri)) {
    GBytes* bytes = g_bytes_new(page->data(), page->size());
    webkit_web_view_load_bytes(window.view(), bytes, "text/html", "UTF-8", uri.c_str());
    g_bytes_unref(bytes);
  } else {
    webkit_web_view_load_uri(window.view(), uri.c_str());
  }
  window.show_at_start();
  return shell;
}

}  // namespace halvero::app
