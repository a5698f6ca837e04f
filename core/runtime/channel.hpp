// Channels between tasks and threads, and an asynchronous lock.
//
// Sends never wait and may come from any thread (the main thread, other tasks). Receives and
// lock waits are task steps: an abort of the waiting task ends them at once (see
// core/runtime/runtime.hpp), and the waiter resumes on its own executor.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/runtime/runtime.hpp"

namespace halvero {

namespace detail {

template <class T>
struct ChannelState : WaitQueue {
  std::deque<T> items;
  std::size_t senders = 1;
  bool receiver_alive = true;
};

template <class T>
struct OneshotState : WaitQueue {
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
};

struct LockState : WaitQueue {
  bool locked = false;
};

}  // namespace detail

// ---- Unbounded multi-sender channel ------------------------------------------------------

template <class T>
class Receiver;

// The sending end. Copies are further senders of the same channel; the receiver sees the end
// of the channel once every sender is gone and the queue is drained.
template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues `value` without waiting; false when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!state_) return false;
    detail::Wakeup wakeup;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::move(value));
    wakeup = state_->take_one();
    return true;
  }

  // True once the receiver is gone.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  // Whether both refer to the same channel.
  bool same_channel(const Sender& other) const { return state_ == other.state_; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    detail::Wakeup wakeup;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) wakeup = state_->take_one();
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The one receiving end. Destroying it closes the channel for the senders.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    Receiver old(std::move(*this));
    state_ = std::move(other.state_);
    return *this;
  }
  ~Receiver() {
    if (!state_) return;
    std::deque<T> dropped;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->items);
  }

  // The next value, or nullopt once every sender is gone and nothing is queued.
  Task<std::optional<T>> recv() { return receive(state_); }

  // The next queued value without waiting, or nullopt when nothing is queued.
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    return pop(*state_);
  }

  // True once every sender is gone and nothing is queued.
  bool is_ended() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.empty() && state_->senders == 0;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  static std::optional<T> pop(detail::ChannelState<T>& state) {
    if (state.items.empty()) return std::nullopt;
    std::optional<T> value(std::move(state.items.front()));
    state.items.pop_front();
    return value;
  }

  static Task<std::optional<T>> receive(std::shared_ptr<detail::ChannelState<T>> state) {
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (auto value = pop(*state)) co_return value;
        if (state->senders == 0) co_return std::nullopt;
      }
      co_await state->wait([&state] { return !state->items.empty() || state->senders == 0; });
    }
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// ---- One-shot channel --------------------------------------------------------------------

template <class T>
class OneshotReceiver;

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&& other) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    OneshotSender old(std::move(*this));
    state_ = std::move(other.state_);
    return *this;
  }
  ~OneshotSender() { finish(std::nullopt); }

  // Delivers `value`; false when the receiver is gone (the value is dropped).
  bool send(T value) && { return finish(std::move(value)); }

  // True once the receiver is gone.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  bool finish(std::optional<T> value) {
    auto state = std::move(state_);
    if (!state) return false;
    detail::Wakeup wakeup;
    std::lock_guard lock(state->mutex);
    state->sender_alive = false;
    wakeup = state->take_one();
    if (!state->receiver_alive || !value) return false;
    state->value = std::move(value);
    return true;
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    OneshotReceiver old(std::move(*this));
    state_ = std::move(other.state_);
    return *this;
  }
  ~OneshotReceiver() {
    if (!state_) return;
    std::optional<T> dropped;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->value);
  }

  // The value, or nullopt when the sender was destroyed without sending (or the value was
  // already taken).
  Task<std::optional<T>> recv() { return receive(state_); }

  // The value if it has arrived; nullopt otherwise.
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->value, std::nullopt);
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  static Task<std::optional<T>> receive(std::shared_ptr<detail::OneshotState<T>> state) {
    co_await state->wait([&state] { return !state->sender_alive; });
    std::lock_guard lock(state->mutex);
    co_return std::exchange(state->value, std::nullopt);
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

// ---- Asynchronous lock -------------------------------------------------------------------

// Holds the lock of an AsyncMutex; releasing it hands the lock to the longest waiter.
class AsyncLockGuard {
 public:
  AsyncLockGuard(AsyncLockGuard&&) noexcept = default;
  AsyncLockGuard& operator=(AsyncLockGuard&& other) noexcept {
    AsyncLockGuard old(std::move(*this));
    state_ = std::move(other.state_);
    return *this;
  }
  ~AsyncLockGuard() { unlock(); }

  void unlock() {
    auto state = std::move(state_);
    if (!state) return;
    detail::Wakeup next;
    std::lock_guard lock(state->mutex);
    if (state->has_waiters()) {
      next = state->take_one();  // the lock passes to it without ever being free
    } else {
      state->locked = false;
    }
  }

 private:
  friend class AsyncMutex;
  explicit AsyncLockGuard(std::shared_ptr<detail::LockState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::LockState> state_;
};

// A lock that a task waits for without blocking its thread: one holder, granted in the order
// asked. A waiter aborted while it waits leaves the queue without taking the lock.
class AsyncMutex {
 public:
  AsyncMutex() : state_(std::make_shared<detail::LockState>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Task<AsyncLockGuard> lock() { return acquire(state_); }

  // The lock when it is free and nobody waits for it; nullopt otherwise.
  std::optional<AsyncLockGuard> try_lock() {
    std::lock_guard lock(state_->mutex);
    if (!take_if_free(*state_)) return std::nullopt;
    return AsyncLockGuard(state_);
  }

 private:
  static bool take_if_free(detail::LockState& state) {
    if (state.locked || state.has_waiters()) return false;
    state.locked = true;
    return true;
  }

  static Task<AsyncLockGuard> acquire(std::shared_ptr<detail::LockState> state) {
    // Either the lock is free now, or a releasing guard hands it over when it wakes us.
    co_await state->wait([&state] { return take_if_free(*state); });
    co_return AsyncLockGuard(state);
  }

  std::shared_ptr<detail::LockState> state_;
};

}  // namespace halvero
