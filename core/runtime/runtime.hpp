// The asynchronous runtime: worker threads that run tasks (coroutines), a pool for blocking
// work, task handles that abort and join, and the loop thread that stands in for the shell's
// main thread.
//
// A task stops at its next wait once it is aborted: every Asio operation, timer, channel
// receive, lock wait and run_blocking it awaits completes with `operation_aborted`, and the
// co_await throws. Whoever observes the task sees `aborted`, told apart from `failed` (an
// exception escaped the coroutine) and `finished` (it returned a value). docs/runtime.md has the
// design.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/base/result.hpp"

namespace halvero {

template <class T>
using Task = boost::asio::awaitable<T>;

// ---- Outcome of a task -------------------------------------------------------------------

struct TaskAborted {};
struct TaskFailed {
  std::string what;
};

// How a task ended: finished with its value, aborted, or failed with the text of the exception
// that escaped it. TaskOutcome<void> finishes without a value.
template <class T>
class TaskOutcome {
  using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

 public:
  static TaskOutcome finished()
    requires std::is_void_v<T>
  {
    return TaskOutcome(std::in_place_index<0>, Unit{});
  }
  static TaskOutcome finished(Stored value)
    requires(!std::is_void_v<T>)
  {
    return TaskOutcome(std::in_place_index<0>, std::move(value));
  }
  static TaskOutcome aborted() { return TaskOutcome(std::in_place_index<1>, TaskAborted{}); }
  static TaskOutcome failed(std::string what) {
    return TaskOutcome(std::in_place_index<2>, TaskFailed{std::move(what)});
  }

  bool is_finished() const { return state_.index() == 0; }
  bool is_aborted() const { return state_.index() == 1; }
  bool is_failed() const { return state_.index() == 2; }

  // The task's value; needs is_finished().
  Stored& value() & { return std::get<0>(state_); }
  const Stored& value() const& { return std::get<0>(state_); }
  Stored&& value() && { return std::get<0>(std::move(state_)); }
  // The failure's text; needs is_failed().
  const std::string& error() const { return std::get<2>(state_).what; }

 private:
  template <std::size_t I, class V>
  TaskOutcome(std::in_place_index_t<I> index, V v) : state_(index, std::move(v)) {}
  std::variant<Stored, TaskAborted, TaskFailed> state_;
};

// ---- Waiting across threads --------------------------------------------------------------

namespace detail {

struct Parked;

// A waiting coroutine taken out of a WaitQueue. Destroying it resumes the coroutine on its own
// executor (never inline), so take it under the queue's lock and let it go after unlocking.
class Wakeup {
 public:
  Wakeup();
  explicit Wakeup(std::unique_ptr<Parked> parked);
  Wakeup(Wakeup&&) noexcept;
  Wakeup& operator=(Wakeup&&) noexcept;
  ~Wakeup();

 private:
  std::unique_ptr<Parked> parked_;
};

// What the channels, the lock, join and run_blocking wait on: state guarded by `mutex`, and
// the coroutines parked until another thread changes it. Always owned by a shared_ptr.
// The Asio runtime destroys coroutines still parked here when their execution context shuts
// down, so a task waiting on a channel whose sender it owns itself cannot leak.
class WaitQueue : public std::enable_shared_from_this<WaitQueue> {
 public:
  WaitQueue();
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  // Completes at once when `ready_now()` (called with `mutex` held) is true; otherwise parks the
  // awaiting coroutine until take_one() picks it. Throws system_error(operation_aborted) when
  // the awaiting task is aborted while parked; it then has left the queue.
  Task<void> wait(std::function<bool()> ready_now);

  // Both need `mutex` held.
  bool has_waiters() const;
  Wakeup take_one();  // the longest-waiting coroutine, or an empty Wakeup

  std::mutex mutex;

 protected:
  ~WaitQueue();

 private:
  friend struct ParkInitiation;
  friend class ParkedWaits;
  void cancel(std::uint64_t id);
  void drop_parked_of(const void* registry);

  std::deque<std::unique_ptr<Parked>> parked_;
  std::uint64_t next_id_ = 0;
};

// The blocking pool that serves coroutines running on `ex`: the pool of the Runtime that owns
// the executor's context, or a small process-wide pool for other contexts.
boost::asio::any_io_executor blocking_executor_of(const boost::asio::any_io_executor& ex);

template <class R>
class BlockingCall : public WaitQueue {
  using Stored = std::conditional_t<std::is_void_v<R>, Unit, R>;

 public:
  template <class F>
  void run(F& f) {
    std::optional<Stored> value;
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        value.emplace();
      } else {
        value.emplace(f());
      }
    } catch (...) {
      error = std::current_exception();
    }
    Wakeup wakeup;
    std::lock_guard lock(mutex);
    value_ = std::move(value);
    error_ = error;
    done_ = true;
    wakeup = take_one();
  }

  bool done() const { return done_; }  // needs `mutex` held

  R take() {
    std::lock_guard lock(mutex);
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<R>) return std::move(*value_);
  }

 private:
  std::optional<Stored> value_;
  std::exception_ptr error_;
  bool done_ = false;
};

}  // namespace detail

// Runs `f` on the blocking pool and resumes the awaiting coroutine on its own executor with
// f's result; an exception thrown by `f` is rethrown here. When the awaiting task is aborted
// meanwhile it stops at once, and f's result is dropped when f returns.
// Name a capturing lambda before awaiting this: g++ 12 destroys a lambda (or aggregate)
// temporary twice when it appears in a co_await expression.
template <class F>
Task<std::invoke_result_t<F&>> run_blocking(F f) {
  using R = std::invoke_result_t<F&>;
  auto pool = detail::blocking_executor_of(co_await boost::asio::this_coro::executor);
  auto call = std::make_shared<detail::BlockingCall<R>>();
  boost::asio::post(pool, [call, f = std::move(f)]() mutable { call->run(f); });
  co_await call->wait([&call] { return call->done(); });
  co_return call->take();
}

// Waits for `duration` on the awaiting coroutine's executor; an abort ends the wait.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

// ---- Tasks -------------------------------------------------------------------------------

namespace detail {
struct TaskControl;

struct TaskEnd {
  enum class Kind { finished, aborted, failed } kind;
  std::string error;
};

// One spawned coroutine, seen from the task runner in runtime.cpp.
class TaskBody {
 public:
  virtual ~TaskBody() = default;
  // Runs the coroutine to its end and keeps its value.
  virtual Task<void> run() = 0;
  // Called exactly once: when the task ends, or when its runtime drops it unfinished (aborted).
  virtual void end(TaskEnd end) = 0;
};

// Starts `body` on the strand of `control`.
void start_task(std::shared_ptr<TaskControl> control, std::unique_ptr<TaskBody> body);
std::shared_ptr<TaskControl> make_task_control(const boost::asio::any_io_executor& ex);

template <class T>
class TaskResult : public WaitQueue {
 public:
  void deliver(TaskOutcome<T> outcome) {
    std::function<void(TaskOutcome<T>)> callback;
    {
      Wakeup wakeup;
      std::lock_guard lock(mutex);
      if (!callback_) {
        outcome_.emplace(std::move(outcome));
        wakeup = take_one();
        return;
      }
      callback = std::move(callback_);
    }
    callback(std::move(outcome));
  }

  void on_complete(std::function<void(TaskOutcome<T>)> callback) {
    std::optional<TaskOutcome<T>> ready;
    {
      std::lock_guard lock(mutex);
      if (!outcome_) {
        callback_ = std::move(callback);
        return;
      }
      ready = std::move(outcome_);
      outcome_.reset();
    }
    callback(std::move(*ready));
  }

  static Task<TaskOutcome<T>> join(std::shared_ptr<TaskResult> self) {
    co_await self->wait([&self] { return self->outcome_.has_value(); });
    std::lock_guard lock(self->mutex);
    TaskOutcome<T> outcome = std::move(*self->outcome_);
    self->outcome_.reset();
    co_return outcome;
  }

 private:
  std::optional<TaskOutcome<T>> outcome_;
  std::function<void(TaskOutcome<T>)> callback_;
};

template <class T, class Make>
class SpawnedBody final : public TaskBody {
  using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

 public:
  SpawnedBody(Make make, std::shared_ptr<TaskResult<T>> result)
      : make_(std::move(make)), result_(std::move(result)) {}

  Task<void> run() override {
    if constexpr (std::is_void_v<T>) {
      co_await (*make_)();
      value_.emplace();
    } else {
      value_.emplace(co_await (*make_)());
    }
  }

  void end(TaskEnd end) override {
    // What the task captured (a channel's receiver, a lock guard) is released before anyone
    // learns that it ended, so the outcome never races the release.
    make_.reset();
    switch (end.kind) {
      case TaskEnd::Kind::finished:
        if constexpr (std::is_void_v<T>) {
          result_->deliver(TaskOutcome<T>::finished());
        } else {
          result_->deliver(TaskOutcome<T>::finished(std::move(*value_)));
        }
        return;
      case TaskEnd::Kind::aborted:
        result_->deliver(TaskOutcome<T>::aborted());
        return;
      case TaskEnd::Kind::failed:
        result_->deliver(TaskOutcome<T>::failed(std::move(end.error)));
        return;
    }
  }

 private:
  std::optional<Make> make_;
  std::shared_ptr<TaskResult<T>> result_;
  std::optional<Stored> value_;
};

template <class>
struct TaskValueOf;
template <class T>
struct TaskValueOf<Task<T>> {
  using type = T;
};
}  // namespace detail

// Stops one task. Copies refer to the same task; abort() may be called from any thread, before
// the task first runs (it then never runs) and after it ended (no effect). An empty handle
// refers to no task.
class AbortHandle {
 public:
  AbortHandle() = default;
  explicit AbortHandle(std::shared_ptr<detail::TaskControl> control) : control_(std::move(control)) {}

  void abort() const;
  // True once the task has ended in any way (and for an empty handle).
  bool is_finished() const;

  bool operator==(const AbortHandle& other) const { return control_ == other.control_; }

 private:
  std::shared_ptr<detail::TaskControl> control_;
};

// The outcome of one spawned task. Use either join() or on_complete(), once. Dropping the
// handle leaves the task running.
template <class T>
class JoinHandle {
 public:
  JoinHandle(AbortHandle abort, std::shared_ptr<detail::TaskResult<T>> result)
      : abort_(std::move(abort)), result_(std::move(result)) {}
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;

  // Waits for the task to end; an abort of the waiting task ends the wait.
  Task<TaskOutcome<T>> join() { return detail::TaskResult<T>::join(result_); }

  // Calls `callback` with the outcome: at once on this thread when the task has already ended,
  // otherwise on the task's thread as it ends (or while its runtime shuts down: aborted).
  // The callback must not throw.
  void on_complete(std::function<void(TaskOutcome<T>)> callback) { result_->on_complete(std::move(callback)); }

  const AbortHandle& abort_handle() const { return abort_; }
  void abort() const { abort_.abort(); }

 private:
  AbortHandle abort_;
  std::shared_ptr<detail::TaskResult<T>> result_;
};

// Starts a coroutine as a task on `ex`, on a strand of its own. The callable form keeps `make`
// (and what it captured) alive until the task ends, so a lambda coroutine may capture freely.
template <class Make>
  requires std::is_invocable_v<Make&>
auto spawn(const boost::asio::any_io_executor& ex, Make make) {
  using T = typename detail::TaskValueOf<std::invoke_result_t<Make&>>::type;
  auto control = detail::make_task_control(ex);
  auto result = std::make_shared<detail::TaskResult<T>>();
  detail::start_task(control, std::make_unique<detail::SpawnedBody<T, Make>>(std::move(make), result));
  return JoinHandle<T>(AbortHandle(std::move(control)), std::move(result));
}

template <class T>
JoinHandle<T> spawn(const boost::asio::any_io_executor& ex, Task<T> task) {
  return spawn(ex, [task = std::move(task)]() mutable { return std::move(task); });
}

// ---- The runtime -------------------------------------------------------------------------

// Worker threads, each running an io_context of its own, and a separate pool for blocking work
// (git runs, PAC evaluation, file work). A task runs on the worker it was spawned on, from start
// to end; a new task goes to the worker with the fewest live tasks. Work that holds a worker for
// long belongs on the blocking pool.
class Runtime {
 public:
  // Workers: the hardware threads, at least 2; blocking pool: twice that, 8 to 64 threads.
  Runtime();
  Runtime(std::size_t workers, std::size_t blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The executor of the worker with the fewest live tasks (the first among equals).
  boost::asio::any_io_executor executor() const;
  boost::asio::any_io_executor blocking_executor() const;

  template <class Work>
  auto spawn(Work&& work) {
    return halvero::spawn(executor(), std::forward<Work>(work));
  }

  // Stops the workers and the pool and joins their threads; tasks still running never resume
  // (they are destroyed with the runtime and report `aborted`). Idempotent. Must not be called
  // from one of the runtime's own threads.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- The main thread ---------------------------------------------------------------------

// The thread that plays the shell's main thread: the commands that answer at once run there.
class MainThread {
 public:
  virtual ~MainThread() = default;
  // Queues `work` to run on the main thread, after the work queued before it.
  virtual void post(std::function<void()> work) = 0;
};

// A main thread of its own: one thread running an io_context (the headless command driver and
// the tests use it). Posted work runs in FIFO order.
class LoopThread final : public MainThread {
 public:
  LoopThread();
  ~LoopThread() override;
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  void post(std::function<void()> work) override;

  // Runs `f` on the loop thread and waits for its result (an exception is rethrown here).
  // Called on the loop thread itself, runs `f` at once. Throws std::future_error when the loop
  // stops before it runs `f`.
  template <class F>
  std::invoke_result_t<F&> run_sync(F f) {
    using R = std::invoke_result_t<F&>;
    if (is_loop_thread()) return f();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    std::future<R> result = task->get_future();
    post([task] { (*task)(); });
    return result.get();
  }

  boost::asio::any_io_executor executor() const;
  bool is_loop_thread() const;

  // Stops the loop and joins its thread; work not yet run is dropped. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace halvero
