/*
 * Posted work waits in a queue until GLib's default main context turns, which run_until does on
 * the test's own thread. The work refers to locals of the test, so each test waits for its queue
 * to empty before it ends.
 */
#include "app/shell/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace halvero::app {
namespace {

// Gives up quietly after 10 seconds, so callers check the outcome themselves.
void run_until(const std::function<bool()>& done) {
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
}

TEST(GtkMainThread, RunsWorkInTheOrderPostedAndNeverInline) {
  GtkMainThread main;
  std::vector<int> order;
  main.post([&] {
    order.push_back(1);
    // Posted from the main thread itself: waits for the work queued before it.
    main.post([&] { order.push_back(3); });
  });
  // Queued before item 1 runs and posts 3, hence 1, 2, 3.
  main.post([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  run_until([&] { return order.size() == 3; });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(GtkMainThread, KeepsEachThreadsOrder) {
  GtkMainThread main;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<int>> seen(3);
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&, t] {
      // Only the test's thread touches seen, so it needs no lock.
      for (int i = 0; i < kPerThread; ++i) main.post([&, t, i] { seen[t].push_back(i); });
    });
  }
  for (auto& poster : posters) poster.join();
  run_until([&] { return seen[0].size() + seen[1].size() + seen[2].size() == 3 * kPerThread; });
  for (const auto& one : seen) {
    ASSERT_EQ(one.size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(one[i], i);
  }
}

TEST(GtkMainThread, LetsOtherSourcesRunDuringALongQueue) {
  GtkMainThread main;
  int done = 0;
  // Each item takes a millisecond: the queue takes far longer than one turn.
  for (int i = 0; i < 60; ++i) {
    main.post([&] {
      g_usleep(1000);
      ++done;
    });
  }
  bool timer_ran_early = false;
  g_timeout_add(1, [](gpointer data) -> gboolean {
    *static_cast<bool*>(data) = true;
    // Fires once; a repeat could write to a local that is gone.
    return G_SOURCE_REMOVE;
  }, &timer_ran_early);
  run_until([&] { return timer_ran_early || done == 60; });
  EXPECT_TRUE(timer_ran_early);
  // Sixty items need at least 60 ms, the timer 1.
  EXPECT_LT(done, 60);
  // Drains the items that still refer to done.
  run_until([&] { return done == 60; });
  EXPECT_EQ(done, 60);
}

}  // namespace
}  // namespace halvero::app
