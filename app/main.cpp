// The desktop program: starts the window shell with its plugins, the managed states that the
// commands share and the command dispatcher, then hands the main thread to the GTK main loop.
#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/post.hpp>

#include "app/config/assets.hpp"
#include "app/config/context.hpp"
#include "app/dispatcher.hpp"
#include "app/process.hpp"
#include "app/browser.hpp"
#include "core/auth/keychain_token_store.hpp"
#include "app/shell/builder.hpp"
#include "app/shell/clipboard.hpp"
#include "app/shell/dialog.hpp"
#include "app/shell/main_thread.hpp"
#include "app/shell/opener.hpp"
#include "app/shell/updater.hpp"
#include "app/shell/window_state.hpp"
#include "app/states.hpp"
#include "core/runtime/runtime.hpp"

namespace halvero::app {
namespace {

// A failure that stops the start: the message on standard error, no window, a failure status.
constexpr int kFatalStatus = 101;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(kFatalStatus);
}

constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

struct ContextJob {
  const AssetSet* assets;
  std::optional<Result<AppContext>> context;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->context.emplace(generated_context(*job->assets));
  return nullptr;
}

// The compiled-in context is built on a thread of its own with a large stack, and waited for.
AppContext context_on_startup_thread() {
  ContextJob job{&embedded_assets(), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStartupStack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  pthread_setname_np(thread, "startup");
  if (const int joined = pthread_join(thread, nullptr); joined != 0) {
    fatal(std::string("failed to join the start-up thread: ") + std::strerror(joined));
  }
  if (!job.context->ok()) {
    std::fprintf(stderr, "the compiled-in configuration failed while it was being created: %s\n",
                 job.context->error().c_str());
    std::exit(kFatalStatus);
  }
  return std::move(*job.context).value();
}

// Starting GTK, WebKit and the graphics library leaves a few MB of freed memory behind in the
// allocator (about 2 MB of the main arena on the test machine), never reused by an idle program.
// Once the page is ready the start is over: hand those pages back, off the main thread.
void release_startup_memory(Runtime& runtime) {
  boost::asio::post(runtime.blocking_executor(), [] { malloc_trim(0); });
}

bool wants_automation(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--automation") return true;
  }
  return false;
}

int app_main(int argc, char** argv) {
  mark_process_start();
  if (timing_enabled()) std::fputs("[timing] starting\n", stderr);

  auto builder = ShellBuilder::create();
  if (!builder) fatal("failed to draw the bridge key from the system's random source: " + builder.error());
  builder->plugin(std::make_unique<WindowStatePlugin>(".window-state.json"))
      .plugin(std::make_unique<DialogPlugin>())
      .plugin(std::make_unique<OpenerPlugin>())
      .plugin(std::make_unique<ClipboardPlugin>())
      .plugin(std::make_unique<UpdaterPlugin>());

  ManagedStates states(open_browser, keychain_token_store());
  Runtime runtime;
  std::vector<std::string> args(argv + 1, argv + argc);
  builder->automation(wants_automation(args));
  DispatchContext dispatch{runtime, states, std::move(args)};
  builder->invoke_handler([&dispatch, &runtime](Call call) {
    const bool ready = call.name == "app_ready";
    Handled handled = invoke_dispatcher(std::move(call), dispatch);
    if (ready) release_startup_memory(runtime);
    return handled;
  });

  AppContext context = context_on_startup_thread();
  // Posted work may still be queued when the loop ends; the queue lives as long as the process.
  static GtkMainThread main_thread;
  auto shell = builder->build(std::move(context), main_thread);
  if (!shell) fatal("error while running Halvero: " + shell.error());
  (*shell)->run();
  // The window is gone: tasks still running end with the runtime.
  runtime.shutdown();
  return 0;
}

}  // namespace
}  // namespace halvero::app

int main(int argc, char** argv) { return halvero::app::app_main(argc, argv); }
