/*
 * Checks how tasks end, which thread runs them, and how channels, one-shots and locks behave when
 * a task is aborted or its partner goes away. Tests spawn coroutines on a Runtime, a LoopThread or
 * a bare io_context, then usually wait on their own thread through outcome_of, which tells
 * finished, failed and aborted apart. Promises and latches hold work at known points; where there
 * is no such signal, settle() gives a task time to park. Tasks often capture locals by reference,
 * so a test must collect their outcomes, or end what runs them, before those locals go.
 */
#include "core/runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "core/runtime/channel.hpp"
#include "tests/core/run_task.hpp"

namespace halvero {
namespace {

using namespace std::chrono_literals;

// Blocks the test thread until the task ends; a task that does not end within 10 s fails the test.
template <class T>
TaskOutcome<T> outcome_of(JoinHandle<T>& handle) {
  // On a timeout this throws, which gtest reports as a failure. The helper shares its promise with
  // the completion callback, so a task that ends after the timeout still has a live place to put
  // its outcome.
  return test::outcome_of(handle, 10s);
}

// Lets a spawned task reach its wait before the test aborts it.
void settle() { std::this_thread::sleep_for(50ms); }

class RuntimeTest : public ::testing::Test {
 protected:
  // A fixture member outlives the locals of the test body. A task still running when the body
  // returns could therefore touch captured references that are already dead.
  Runtime runtime{4, 2};
};

TEST_F(RuntimeTest, OutcomeTellsFinishedFailedAndAbortedApart) {
  auto value = runtime.spawn([]() -> Task<int> { co_return 42; });
  auto nothing = runtime.spawn([]() -> Task<void> { co_return; });
  auto thrown = runtime.spawn([]() -> Task<int> {
    co_await sleep_for(1ms);
    throw std::runtime_error("boom");
  });
  // The task's own cancelled timer is a failure, not an abort: nobody aborted it.
  auto own_cancel = runtime.spawn([]() -> Task<void> {
    throw boost::system::system_error(boost::asio::error::operation_aborted, "own timer");
    // Never reached, but it makes the lambda a coroutine. Without it the body would be an ordinary
    // function that throws when called, not a task that fails.
    co_return;
  });
  auto aborted = runtime.spawn([]() -> Task<int> {
    co_await sleep_for(1h);
    co_return 1;
  });
  settle();
  aborted.abort();

  auto v = outcome_of(value);
  ASSERT_TRUE(v.is_finished());
  EXPECT_EQ(v.value(), 42);
  EXPECT_TRUE(outcome_of(nothing).is_finished());
  auto t = outcome_of(thrown);
  ASSERT_TRUE(t.is_failed());
  EXPECT_EQ(t.error(), "boom");
  auto o = outcome_of(own_cancel);
  ASSERT_TRUE(o.is_failed());
  // A search instead of equality, because system_error adds the error code's own message to the
  // text it is given.
  EXPECT_NE(o.error().find("own timer"), std::string::npos);
  EXPECT_TRUE(outcome_of(aborted).is_aborted());
}

TEST_F(RuntimeTest, ATaskStaysOnOneThreadAndNewTasksGoWhereLeastRuns) {
  // A task parked on a channel keeps its worker busy in the count.
  auto [wake, parked] = make_channel<int>();
  std::promise<std::thread::id> parked_thread;
  auto waiting = runtime.spawn([&parked_thread, parked = std::move(parked)]() mutable -> Task<void> {
    parked_thread.set_value(std::this_thread::get_id());
    co_await parked.recv();
  });
  // Waiting for the id also proves that the parked task has started, so it counts as load before
  // the first round spawns anything.
  const std::thread::id busy = parked_thread.get_future().get();

  // Each later task runs all its steps on one thread, and never on the busy worker while idle
  // ones are left.
  for (int round = 0; round < 3; ++round) {
    auto steps = runtime.spawn([]() -> Task<std::vector<std::thread::id>> {
      std::vector<std::thread::id> seen{std::this_thread::get_id()};
      for (int i = 0; i < 3; ++i) {
        co_await sleep_for(1ms);
        seen.push_back(std::this_thread::get_id());
      }
      co_return seen;
    });
    auto outcome = outcome_of(steps);
    ASSERT_TRUE(outcome.is_finished());
    const std::vector<std::thread::id> seen = std::move(outcome).value();
    // Four ids are recorded, one at the start and one after each of three sleeps; all must equal
    // the first.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), seen.front()), static_cast<long>(seen.size()));
    EXPECT_NE(seen.front(), busy);
  }
  wake.send(1);
  EXPECT_TRUE(outcome_of(waiting).is_finished());
}

TEST(TaskAbort, BeforeTheFirstRunTheBodyNeverRuns) {
  LoopThread loop;
  std::latch release(1);
  loop.post([&release] { release.wait(); });  // holds the only thread, so the task cannot start
  std::atomic<bool> ran{false};
  auto handle = spawn(loop.executor(), [&ran]() -> Task<void> {
    ran = true;
    co_return;
  });
  handle.abort();
  // Abort is a request: with the loop's thread still held by the latch, the task cannot have ended
  // yet.
  EXPECT_FALSE(handle.abort_handle().is_finished());
  // The loop has to be freed before the outcome is awaited, or the wait would run into its
  // timeout.
  release.count_down();
  EXPECT_TRUE(outcome_of(handle).is_aborted());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(handle.abort_handle().is_finished());
}

TEST_F(RuntimeTest, AbortEndsEachKindOfWaitAndSkipsTheRest) {
  auto [tx, rx] = make_channel<int>();
  AsyncMutex mutex;
  // Taken before the tasks start, so that the one asking for the lock has to wait.
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  // Shared with the blocking function, which may still be returning when the test ends.
  auto blocking_release = std::make_shared<std::latch>(1);
  std::atomic<int> resumed{0};

  std::vector<JoinHandle<void>> handles;
  handles.push_back(runtime.spawn([&resumed]() -> Task<void> {
    co_await sleep_for(1h);
    ++resumed;
  }));
  handles.push_back(runtime.spawn([&resumed, rx = std::move(rx)]() mutable -> Task<void> {
    co_await rx.recv();
    ++resumed;
  }));
  handles.push_back(runtime.spawn([&resumed, &mutex]() -> Task<void> {
    auto guard = co_await mutex.lock();
    ++resumed;
  }));
  handles.push_back(runtime.spawn([&resumed, blocking_release]() -> Task<void> {
    // Named: g++ 12 destroys a capturing lambda temporary in a co_await expression twice.
    auto wait_for_release = [blocking_release] { blocking_release->wait(); };
    co_await run_blocking(std::move(wait_for_release));
    ++resumed;
  }));
  // A lambda cannot capture a class member by name, so the fixture's runtime is bound to a
  // reference of its own.
  handles.push_back(runtime.spawn([&resumed, &runtime = runtime]() -> Task<void> {
    auto other = runtime.spawn([]() -> Task<void> { co_await sleep_for(1h); });
    co_await other.join();
    ++resumed;
  }));
  settle();
  for (auto& handle : handles) handle.abort();
  // Each ends while the blocking function is still running and the lock is still held.
  for (auto& handle : handles) EXPECT_TRUE(outcome_of(handle).is_aborted());
  // A count above zero would mean that some body went on past its wait after the abort.
  EXPECT_EQ(resumed, 0);
  // Frees the thread that is still blocked in the latch's wait.
  blocking_release->count_down();

  // The aborted receiver is gone with its task, and the aborted lock waiter took nothing.
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));
  held.reset();
  // Had the aborted waiter stayed in the queue, releasing the lock could have handed it to a task
  // that no longer exists, and this would fail.
  EXPECT_TRUE(mutex.try_lock());
}

TEST_F(RuntimeTest, AbortAfterTheEndChangesNothing) {
  auto handle = runtime.spawn([]() -> Task<int> { co_return 5; });
  auto outcome = outcome_of(handle);
  EXPECT_TRUE(handle.abort_handle().is_finished());
  handle.abort();
  // The copy refers to the same task, so aborting through it checks the same rule by a second
  // route.
  AbortHandle copy = handle.abort_handle();
  copy.abort();
  ASSERT_TRUE(outcome.is_finished());
  EXPECT_EQ(outcome.value(), 5);
  // A handle that was made without a task counts as finished.
  EXPECT_TRUE(AbortHandle().is_finished());
}

TEST_F(RuntimeTest, JoinFromAnotherTaskGetsTheOutcome) {
  auto handle = runtime.spawn([&runtime = runtime]() -> Task<std::string> {
    auto child = runtime.spawn([]() -> Task<std::string> {
      co_await sleep_for(5ms);
      co_return std::string("child");
    });
    auto failing = runtime.spawn([]() -> Task<int> { throw std::runtime_error("bad"); co_return 0; });
    // Joining yields the outcome as a value and does not rethrow, so the failing child below does
    // not bring down the task that waits for it.
    TaskOutcome<std::string> a = co_await child.join();
    TaskOutcome<int> b = co_await failing.join();
    co_return a.value() + "/" + (b.is_failed() ? b.error() : "?");
  });
  auto outcome = outcome_of(handle);
  ASSERT_TRUE(outcome.is_finished());
  EXPECT_EQ(outcome.value(), "child/bad");
}

TEST(RunBlocking, RunsOffTheWorkerAndResumesOnIt) {
  Runtime runtime(1, 2);
  auto handle = runtime.spawn([]() -> Task<bool> {
    auto worker = std::this_thread::get_id();
    auto pool_thread = co_await run_blocking([] { return std::this_thread::get_id(); });
    // The first half shows that the function left the worker, the second that the coroutine came
    // back to it.
    co_return pool_thread != worker && std::this_thread::get_id() == worker;
  });
  auto outcome = outcome_of(handle);
  ASSERT_TRUE(outcome.is_finished());
  EXPECT_TRUE(outcome.value());

  // The exception is thrown on a pool thread, carried back through the co_await, and, uncaught
  // there, ends the task as failed with the same text.
  auto failing = runtime.spawn([]() -> Task<void> {
    co_await run_blocking([] { throw std::runtime_error("disk full"); });
  });
  auto failed = outcome_of(failing);
  ASSERT_TRUE(failed.is_failed());
  EXPECT_EQ(failed.error(), "disk full");
}

TEST(RuntimeShutdown, DropsParkedTasksAsAborted) {
  std::promise<bool> aborted;
  auto result = aborted.get_future();
  {
    Runtime runtime(2, 1);
    // The task owns the only sender of the channel it waits on: nothing but the shutdown frees it.
    auto handle = runtime.spawn([]() -> Task<void> {
      auto [tx, rx] = make_channel<int>();
      co_await rx.recv();
    });
    handle.on_complete([&aborted](TaskOutcome<void> outcome) { aborted.set_value(outcome.is_aborted()); });
    settle();
  }
  // A wait of zero: the outcome must already be delivered when the runtime's destructor returns.
  // The promise is declared outside the block because the callback may run during that destructor.
  ASSERT_EQ(result.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

TEST(RuntimeShutdown, EndsTasksThatNeverGotToRunAsAborted) {
  std::optional<TaskOutcome<void>> seen;
  bool ran = false;
  {
    // Nobody calls run() on this context, so the task stays queued until the context is destroyed
    // at the end of the block. The callback must have run by then.
    boost::asio::io_context never_run;
    auto handle = spawn(never_run.get_executor(), [&ran]() -> Task<void> {
      ran = true;
      co_return;
    });
    handle.on_complete([&seen](TaskOutcome<void> outcome) { seen = std::move(outcome); });
  }
  EXPECT_FALSE(ran);
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(seen->is_aborted());
}

// Many tasks, senders on other threads and aborts at random moments: every task ends, either
// with the full count or aborted, and nothing leaks or races (run under the sanitizers).
TEST_F(RuntimeTest, RandomAbortsWhileChannelsAndLocksAreBusy) {
  constexpr int kTasks = 64;
  constexpr int kMessages = 50;
  AsyncMutex mutex;
  std::vector<Sender<int>> senders;
  std::vector<JoinHandle<int>> handles;
  for (int i = 0; i < kTasks; ++i) {
    auto [tx, rx] = make_channel<int>();
    senders.push_back(std::move(tx));
    handles.push_back(runtime.spawn([rx = std::move(rx), &mutex]() mutable -> Task<int> {
      int count = 0;
      // The loop ends when the channel is closed and drained. The guard lives for one pass, so the
      // lock is free again before the next wait for a value.
      while (auto value = co_await rx.recv()) {
        auto guard = co_await mutex.lock();
        count += *value;
      }
      co_return count;
    }));
  }
  std::jthread feeder([&senders] {
    for (int m = 0; m < kMessages; ++m) {
      // The result is ignored on purpose: sends to tasks that were already aborted are expected to
      // be refused.
      for (auto& tx : senders) tx.send(1);
    }
    // Dropping the senders closes the channels; without this the receiving loops would wait
    // forever.
    senders.clear();
  });
  // The fixed seed repeats the delays, not the interleaving of the threads.
  std::mt19937 random(7);
  for (int i = 0; i < kTasks; i += 2) {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
    handles[i].abort();
  }
  feeder.join();
  for (int i = 0; i < kTasks; ++i) {
    auto outcome = outcome_of(handles[i]);
    if (i % 2 == 1) {
      ASSERT_TRUE(outcome.is_finished());
      EXPECT_EQ(outcome.value(), kMessages);
    } else {
      // The abort may come too late, so finishing is allowed too, but then with all 50 messages
      // and not a partial count.
      EXPECT_TRUE(outcome.is_aborted() || (outcome.is_finished() && outcome.value() == kMessages));
    }
  }
  // No task, aborted or finished, may leave the lock held.
  EXPECT_TRUE(mutex.try_lock());
}

// ---- Channels ----------------------------------------------------------------------------

TEST_F(RuntimeTest, ChannelEndsWhenTheLastSenderGoesAndKeepsEachSendersOrder) {
  constexpr int kPerSender = 500;
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  auto handle = runtime.spawn([rx = std::move(rx)]() mutable -> Task<std::vector<std::pair<int, int>>> {
    std::vector<std::pair<int, int>> got;
    while (auto item = co_await rx.recv()) got.push_back(*item);
    co_return got;
  });
  std::vector<std::thread> threads;
  for (int s = 0; s < 3; ++s) {
    // Each thread sends through its own copy of the sender, so the channel outlives the threads
    // for as long as `tx` exists.
    threads.emplace_back([s, sender = tx] {
      for (int i = 0; i < kPerSender; ++i) sender.send({s, i});
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(handle.abort_handle().is_finished());  // `tx` still holds the channel open
  { auto last = std::move(tx); }

  auto outcome = outcome_of(handle);
  ASSERT_TRUE(outcome.is_finished());
  const auto& got = outcome.value();
  ASSERT_EQ(got.size(), 3u * kPerSender);
  int next[3] = {0, 0, 0};
  // Senders may interleave freely, but the indices of one sender must count up from 0: (0,0),
  // (1,0), (0,1) passes, (0,1) before (0,0) does not.
  for (auto [s, i] : got) EXPECT_EQ(i, next[s]++);
}

TEST(Channel, DrainsQueuedValuesAfterTheEndAndRefusesSendsWithoutReceiver) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_TRUE(tx.send("a"));
  EXPECT_TRUE(tx.send("b"));
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_recv(), "a");
  // The sender is gone, but "b" is still queued; the channel has ended only once it is also empty.
  EXPECT_FALSE(rx.is_ended());
  EXPECT_EQ(rx.try_recv(), "b");
  EXPECT_TRUE(rx.is_ended());

  auto [tx2, rx2] = make_channel<int>();
  EXPECT_FALSE(tx2.is_closed());
  { auto gone = std::move(rx2); }
  EXPECT_TRUE(tx2.is_closed());
  EXPECT_FALSE(tx2.send(1));
}

TEST_F(RuntimeTest, OneshotDeliversOnceOrNothing) {
  auto receive = [this](OneshotReceiver<int> rx) {
    auto handle = runtime.spawn([rx = std::move(rx)]() mutable -> Task<std::optional<int>> { co_return co_await rx.recv(); });
    return outcome_of(handle).value();
  };

  auto [tx, rx] = make_oneshot<int>();
  // The delay lets the receiver start waiting first, so the value has to wake it instead of being
  // found ready.
  std::jthread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    // Sending needs an rvalue: it uses the sender up, which fits a channel for a single value.
    EXPECT_TRUE(std::move(tx).send(9));
  });
  EXPECT_EQ(receive(std::move(rx)), 9);
  sender.join();

  auto [dropped_tx, waiting_rx] = make_oneshot<int>();
  std::jthread dropper([tx = std::move(dropped_tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    auto gone = std::move(tx);
  });
  // A sender dropped without sending wakes the receiver with nothing instead of leaving it
  // waiting.
  EXPECT_EQ(receive(std::move(waiting_rx)), std::nullopt);
  dropper.join();

  auto [late_tx, late_rx] = make_oneshot<int>();
  { auto gone = std::move(late_rx); }
  EXPECT_TRUE(late_tx.is_closed());
  EXPECT_FALSE(std::move(late_tx).send(1));
}

// ---- Lock --------------------------------------------------------------------------------

// Waiters start one by one on a single loop thread, so they ask in index order.
TEST(AsyncMutexOrder, GrantsInTheOrderAskedAndAnAbortedWaiterTakesNothing) {
  LoopThread loop;
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock());

  std::vector<int> order;
  std::vector<JoinHandle<void>> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.push_back(spawn(loop.executor(), [i, &order, &mutex]() -> Task<void> {
      auto guard = co_await mutex.lock();
      order.push_back(i);
      co_await sleep_for(1ms);  // hold it across a wait
    }));
  }
  settle();
  // Aborted while the lock is still held, so the queue loses an entry from its middle; the release
  // below must then pass from 1 straight to 3.
  waiters[2].abort();
  EXPECT_TRUE(outcome_of(waiters[2]).is_aborted());
  held.reset();
  for (int i : {0, 1, 3, 4}) EXPECT_TRUE(outcome_of(waiters[i]).is_finished());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4}));
  EXPECT_TRUE(mutex.try_lock());
}

// ---- Loop thread -------------------------------------------------------------------------

TEST(LoopThreadOrder, RunsPostedWorkInTheOrderPosted) {
  LoopThread loop;
  std::vector<std::string> order;
  std::promise<void> inner_posted;
  std::promise<void> outer_posted;
  auto outer_ready = outer_posted.get_future();
  loop.post([&] {
    order.push_back("first");
    // Posted from the loop thread itself, before the test thread posts "third".
    loop.post([&] { order.push_back("second"); });
    inner_posted.set_value();
    // Keeps the loop busy until "third" is queued. Otherwise "second" could run before the test
    // thread posts, and the order would prove nothing.
    outer_ready.wait();
  });
  inner_posted.get_future().wait();
  loop.post([&] { order.push_back("third"); });
  outer_posted.set_value();
  for (int i = 0; i < 100; ++i) loop.post([&order, i] { order.push_back(std::to_string(i)); });

  // This call queues behind the 3 named and 100 numbered entries, hence 103. Once it returns,
  // nothing on the loop writes to `order` any more, so the test thread can read it directly.
  EXPECT_EQ(loop.run_sync([&] { return order.size(); }), 103u);
  EXPECT_EQ(order[0], "first");
  EXPECT_EQ(order[1], "second");
  EXPECT_EQ(order[2], "third");
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[3 + i], std::to_string(i));
  EXPECT_TRUE(loop.run_sync([&] { return loop.is_loop_thread(); }));
  EXPECT_FALSE(loop.is_loop_thread());
}

}  // namespace
}  // namespace halvero
