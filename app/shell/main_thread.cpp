#include "app/shell/main_thread.hpp"

#include <glib.h>

#include <chrono>
#include <utility>

namespace halvero::app {
namespace {

// How long one turn of the queue may hold the main loop before input and painting get theirs.
constexpr std::chrono::milliseconds kTurn{8};

}  // namespace

GtkMainThread::~GtkMainThread() {
  std::lock_guard lock(mutex_);
  if (source_ != 0) g_source_remove(source_);
}

// g_main_context_invoke_full would run the work at once when called on the main thread, ahead of
// work queued earlier; one queue drained by an idle source keeps the order for every caller. The
// idle priority lets pending input and frames go first, so a flood of channel messages never
// stops the window from painting.
void GtkMainThread::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &GtkMainThread::drain, this, nullptr);
}

int GtkMainThread::drain(void* self) {
  return static_cast<GtkMainThread*>(self)->run_some() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

bool GtkMainThread::run_some() {
  const auto until = std::chrono::steady_clock::now() + kTurn;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        source_ = 0;
        return false;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    if (std::chrono::steady_clock::now() >= until) return true;
  }
}

}  // namespace halvero::app
