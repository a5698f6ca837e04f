#include "core/runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <iostream>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;
using boost::system::error_code;

namespace halvero {
namespace detail {

// ---- Parked coroutines -------------------------------------------------------------------

class ParkedWaits;

struct Parked {
  virtual ~Parked() = default;
  // Hands `ec` to the coroutine on its own executor.
  virtual void resume(error_code ec) = 0;

  std::uint64_t id = 0;
  ParkedWaits* registry = nullptr;
};

template <class Handler>
struct ParkedHandler final : Parked {
  ParkedHandler(Handler h, const asio::any_io_executor& ex)
      : handler(std::move(h)), work(asio::prefer(ex, asio::execution::outstanding_work.tracked)) {}

  void resume(error_code ec) override {
    asio::post(work, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
  }

  Handler handler;
  // Keeps the context running while the coroutine waits for another thread.
  asio::any_io_executor work;
};

// Every execution context knows the queues in which its coroutines are parked, so that its
// shutdown can destroy them: a parked coroutine usually owns, through its frame, the queue
// that owns it, and would otherwise never be freed.
class ParkedWaits final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit ParkedWaits(asio::execution_context& context) : service(context) {}

  void add(const std::shared_ptr<WaitQueue>& queue) {
    std::lock_guard lock(mutex_);
    Entry& entry = queues_[queue.get()];
    entry.queue = queue;
    ++entry.parked;
  }

  void remove(const WaitQueue* queue) {
    std::lock_guard lock(mutex_);
    auto it = queues_.find(queue);
    if (it != queues_.end() && --it->second.parked == 0) queues_.erase(it);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<WaitQueue>> queues;
    {
      std::lock_guard lock(mutex_);
      for (auto& [key, entry] : queues_) queues.push_back(entry.queue);
    }
    for (auto& weak : queues) {
      if (auto queue = weak.lock()) queue->drop_parked_of(this);
    }
  }

  struct Entry {
    std::weak_ptr<WaitQueue> queue;
    std::size_t parked = 0;
  };
  std::mutex mutex_;
  std::unordered_map<const WaitQueue*, Entry> queues_;
};

asio::execution_context::id ParkedWaits::id;

Wakeup::Wakeup() = default;
Wakeup::Wakeup(std::unique_ptr<Parked> parked) : parked_(std::move(parked)) {}
Wakeup::Wakeup(Wakeup&&) noexcept = default;
Wakeup& Wakeup::operator=(Wakeup&& other) noexcept {
  Wakeup old(std::move(*this));
  parked_ = std::move(other.parked_);
  return *this;
}
Wakeup::~Wakeup() {
  if (parked_) parked_->resume(error_code());
}

struct ParkInitiation {
  std::shared_ptr<WaitQueue> queue;
  std::function<bool()> ready_now;

  template <class Handler>
  void operator()(Handler handler) {
    asio::any_io_executor ex = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto& registry = asio::use_service<ParkedWaits>(asio::query(ex, asio::execution::context));

    std::unique_lock lock(queue->mutex);
    if (ready_now()) {
      lock.unlock();
      asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(error_code()); });
      return;
    }
    auto parked = std::make_unique<ParkedHandler<Handler>>(std::move(handler), ex);
    parked->id = ++queue->next_id_;
    parked->registry = &registry;
    // The slot belongs to the coroutine's strand, where aborts are delivered, and this runs on
    // that strand: no cancellation can slip in between parking and assigning.
    if (slot.is_connected()) {
      slot.assign([queue = queue, id = parked->id](asio::cancellation_type) { queue->cancel(id); });
    }
    registry.add(queue);
    queue->parked_.push_back(std::move(parked));
  }
};

WaitQueue::WaitQueue() = default;

WaitQueue::~WaitQueue() {
  for (auto& parked : parked_) parked->registry->remove(this);
}

Task<void> WaitQueue::wait(std::function<bool()> ready_now) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(
      ParkInitiation{shared_from_this(), std::move(ready_now)}, asio::use_awaitable);
}

bool WaitQueue::has_waiters() const { return !parked_.empty(); }

Wakeup WaitQueue::take_one() {
  if (parked_.empty()) return Wakeup();
  std::unique_ptr<Parked> parked = std::move(parked_.front());
  parked_.pop_front();
  parked->registry->remove(this);
  return Wakeup(std::move(parked));
}

void WaitQueue::cancel(std::uint64_t id) {
  std::unique_ptr<Parked> parked;
  {
    std::lock_guard lock(mutex);
    auto it = std::find_if(parked_.begin(), parked_.end(), [id](const auto& p) { return p->id == id; });
    if (it == parked_.end()) return;  // already woken: the wake-up wins
    parked = std::move(*it);
    parked_.erase(it);
    parked->registry->remove(this);
  }
  parked->resume(asio::error::operation_aborted);
}

void WaitQueue::drop_parked_of(const void* registry) {
  std::vector<std::unique_ptr<Parked>> dropped;
  {
    std::lock_guard lock(mutex);
    for (auto it = parked_.begin(); it != parked_.end();) {
      if ((*it)->registry == registry) {
        (*it)->registry->remove(this);
        dropped.push_back(std::move(*it));
        it = parked_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Destroying the handlers destroys their coroutines, whose destructors may lock this queue.
  dropped.clear();
}

// ---- Blocking pool -----------------------------------------------------------------------

// Links a Runtime's io_context to its blocking pool.
class BlockingPool final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit BlockingPool(asio::execution_context& context) : service(context) {}
  // Set once, before the context runs anything.
  asio::any_io_executor executor;

 private:
  void shutdown() override {}
};

asio::execution_context::id BlockingPool::id;

// How many tasks live on one of a Runtime's workers, so that new tasks go where the least runs.
class WorkerLoad final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit WorkerLoad(asio::execution_context& context) : service(context) {}
  std::atomic<int> tasks{0};

 private:
  void shutdown() override {}
};

asio::execution_context::id WorkerLoad::id;

WorkerLoad* worker_load_of(const asio::any_io_executor& ex) {
  auto& context = asio::query(ex, asio::execution::context);
  return asio::has_service<WorkerLoad>(context) ? &asio::use_service<WorkerLoad>(context) : nullptr;
}

asio::any_io_executor blocking_executor_of(const asio::any_io_executor& ex) {
  auto& context = asio::query(ex, asio::execution::context);
  if (asio::has_service<BlockingPool>(context)) return asio::use_service<BlockingPool>(context).executor;
  static asio::thread_pool fallback(2);
  return fallback.get_executor();
}

// ---- Tasks -------------------------------------------------------------------------------

struct TaskControl {
  explicit TaskControl(const asio::any_io_executor& ex) : strand(asio::make_strand(ex)), load(worker_load_of(ex)) {
    if (load) ++load->tasks;
  }

  asio::strand<asio::any_io_executor> strand;
  WorkerLoad* load;  // counts this task until it ends; null outside a Runtime
  // Reaches the coroutine's cancellation state; emitted on the strand only, while it runs.
  asio::cancellation_signal signal;
  std::atomic<bool> abort_requested{false};
  std::atomic<bool> finished{false};
  bool running = false;  // touched on the strand only
};

std::shared_ptr<TaskControl> make_task_control(const asio::any_io_executor& ex) {
  return std::make_shared<TaskControl>(ex);
}

namespace {

// Ends a task exactly once. It travels into the coroutine as a parameter, so it lives in the
// coroutine frame from the moment the task is queued: a task destroyed unfinished (its runtime
// shut down), even one that never got to run, still ends, as aborted.
class TaskEnding {
 public:
  TaskEnding(std::shared_ptr<TaskControl> control, std::unique_ptr<TaskBody> body)
      : control_(std::move(control)), body_(std::move(body)) {}
  TaskEnding(const TaskEnding&) = delete;
  TaskEnding& operator=(const TaskEnding&) = delete;
  ~TaskEnding() { end({TaskEnd::Kind::aborted, {}}); }

  TaskControl& control() { return *control_; }
  TaskBody& body() { return *body_; }

  void end(TaskEnd how) {
    if (ended_) return;
    ended_ = true;
    control_->finished = true;
    if (control_->load) --control_->load->tasks;
    body_->end(std::move(how));
  }

 private:
  std::shared_ptr<TaskControl> control_;
  std::unique_ptr<TaskBody> body_;
  bool ended_ = false;
};

TaskEnd escaped(const TaskControl& control, std::string what) {
  if (control.abort_requested) return {TaskEnd::Kind::aborted, {}};
  return {TaskEnd::Kind::failed, std::move(what)};
}

Task<void> run_task(std::unique_ptr<TaskEnding> ending) {
  TaskControl& control = ending->control();
  if (control.abort_requested) co_return;
  control.running = true;
  std::optional<TaskEnd> how;
  try {
    co_await ending->body().run();
    how = TaskEnd{TaskEnd::Kind::finished, {}};
  } catch (const std::exception& failure) {
    how = escaped(control, failure.what());
  } catch (...) {
    how = escaped(control, "unknown exception");
  }
  control.running = false;
  ending->end(std::move(*how));
}

}  // namespace

void start_task(std::shared_ptr<TaskControl> control, std::unique_ptr<TaskBody> body) {
  auto strand = control->strand;
  auto slot = control->signal.slot();
  // The completion handler holds the control so that the signal outlives the coroutine, whose
  // cancellation state lives in the signal's slot.
  asio::co_spawn(strand, run_task(std::make_unique<TaskEnding>(control, std::move(body))),
                 asio::bind_cancellation_slot(slot, [control](std::exception_ptr) {}));
}

}  // namespace detail

void AbortHandle::abort() const {
  if (!control_ || control_->finished) return;
  if (control_->abort_requested.exchange(true)) return;
  // A task that has not started yet sees the flag when it starts; a running one gets the
  // signal on its strand, between two of its steps, and its current wait ends.
  asio::post(control_->strand, [control = control_] {
    if (control->running) control->signal.emit(asio::cancellation_type::terminal);
  });
}

bool AbortHandle::is_finished() const { return !control_ || control_->finished; }

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// ---- Runtime -----------------------------------------------------------------------------

namespace {

std::size_t default_workers() { return std::max<std::size_t>(2, std::thread::hardware_concurrency()); }

std::size_t default_blocking_threads() { return std::clamp<std::size_t>(2 * default_workers(), 8, 64); }

// A handler that throws is a bug in its code, but it must not take a worker thread down.
void run_context(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& failure) {
      std::cerr << "[runtime] a handler threw: " << failure.what() << '\n';
    } catch (...) {
      std::cerr << "[runtime] a handler threw an unknown exception\n";
    }
  }
}

}  // namespace

// One io_context per worker thread, and each task pinned to one of them: a task's handlers then
// run on one thread, so a send does not pay for waking other threads at every step (on a 1 KiB
// GET that was most of its time). A new task goes to the worker with the fewest live tasks, the
// first one among equals, so one send after another stays on a thread that is already warm.
struct Runtime::Impl {
  Impl(std::size_t workers, std::size_t blocking_threads) : pool(blocking_threads) {
    contexts.reserve(workers);
    loads.reserve(workers);
    guards.reserve(workers);
    threads.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      auto& io = *contexts.emplace_back(std::make_unique<asio::io_context>(1));
      asio::use_service<detail::BlockingPool>(io).executor = pool.get_executor();
      loads.push_back(&asio::use_service<detail::WorkerLoad>(io));
      guards.push_back(asio::make_work_guard(io));
    }
    for (auto& io : contexts) threads.emplace_back([context = io.get()] { run_context(*context); });
  }

  bool on_worker() const {
    auto self = std::this_thread::get_id();
    return std::any_of(threads.begin(), threads.end(), [self](const std::thread& t) { return t.get_id() == self; });
  }

  asio::io_context& least_loaded() {
    std::size_t best = 0;
    for (std::size_t i = 1; i < loads.size(); ++i) {
      if (loads[i]->tasks < loads[best]->tasks) best = i;
    }
    return *contexts[best];
  }

  // Declared first so that it outlives the io_contexts, whose shutdown may still post to it.
  asio::thread_pool pool;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<detail::WorkerLoad*> loads;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::vector<std::thread> threads;
  std::mutex stop_mutex;
  bool stopped = false;
};

Runtime::Runtime() : Runtime(default_workers(), default_blocking_threads()) {}

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : impl_(std::make_unique<Impl>(std::max<std::size_t>(1, workers), std::max<std::size_t>(1, blocking_threads))) {}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() const { return impl_->least_loaded().get_executor(); }

asio::any_io_executor Runtime::blocking_executor() const { return impl_->pool.get_executor(); }

void Runtime::shutdown() {
  std::lock_guard lock(impl_->stop_mutex);
  if (impl_->stopped) return;
  assert(!impl_->on_worker() && "Runtime::shutdown called from one of its own workers");
  impl_->stopped = true;
  for (auto& guard : impl_->guards) guard.reset();
  for (auto& io : impl_->contexts) io->stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_->pool.stop();
  impl_->pool.join();
}

// ---- LoopThread --------------------------------------------------------------------------

struct LoopThread::Impl {
  // The default concurrency hint keeps posts from the loop thread itself in the shared queue,
  // which is what makes the order FIFO across threads.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(io)};
  std::thread thread;
  std::mutex stop_mutex;
  bool stopped = false;
};

LoopThread::LoopThread() : impl_(std::make_unique<Impl>()) {
  impl_->thread = std::thread([io = &impl_->io] { run_context(*io); });
}

LoopThread::~LoopThread() { stop(); }

void LoopThread::post(std::function<void()> work) { asio::post(impl_->io, std::move(work)); }

asio::any_io_executor LoopThread::executor() const { return impl_->io.get_executor(); }

bool LoopThread::is_loop_thread() const { return impl_->io.get_executor().running_in_this_thread(); }

void LoopThread::stop() {
  std::lock_guard lock(impl_->stop_mutex);
  if (impl_->stopped) return;
  assert(!is_loop_thread() && "LoopThread::stop called on the loop thread");
  impl_->stopped = true;
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
}

}  // namespace halvero
