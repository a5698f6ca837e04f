// The GTK main thread as the rest of the program sees it: work posted from any thread runs there,
// in the order it was posted.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "core/runtime/runtime.hpp"

namespace halvero::app {

// Runs posted work on the thread that runs the default GLib main context (the GTK main loop).
// Work posted from the main thread itself also waits its turn: nothing runs inline, so a reply
// posted after a channel message never overtakes it.
class GtkMainThread final : public MainThread {
 public:
  GtkMainThread() = default;
  GtkMainThread(const GtkMainThread&) = delete;
  GtkMainThread& operator=(const GtkMainThread&) = delete;
  // Work still queued is dropped with the object; the loop must not run it afterwards, so the
  // object lives as long as the main loop may dispatch (the program keeps it for its lifetime).
  ~GtkMainThread() override;

  void post(std::function<void()> work) override;

 private:
  static int drain(void* self);
  // Runs queued work until the queue is empty or a frame's worth of time has passed; returns
  // whether work is left.
  bool run_some();

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  unsigned source_ = 0;  // the idle source that drains the queue, 0 when none is attached
};

}  // namespace halvero::app
