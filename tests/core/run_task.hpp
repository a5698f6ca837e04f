// Waiting on a test's own thread for a task that runs on a Runtime.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/runtime/runtime.hpp"

namespace halvero::test {

// How the task ended; throws when it did not end within `patience`.
template <class T>
TaskOutcome<T> outcome_of(JoinHandle<T>& handle, std::chrono::seconds patience = std::chrono::seconds(30)) {
  auto promise = std::make_shared<std::promise<TaskOutcome<T>>>();
  auto future = promise->get_future();
  handle.on_complete([promise](TaskOutcome<T> outcome) { promise->set_value(std::move(outcome)); });
  if (future.wait_for(patience) != std::future_status::ready) {
    throw std::runtime_error("the task did not end within " + std::to_string(patience.count()) + " s");
  }
  return future.get();
}

// The value of the coroutine that `make` returns, run as a task on `runtime`; throws when the
// task does not end within `patience`, or ends without finishing (aborted, or failed).
template <class Make>
auto run_task(Runtime& runtime, Make make, std::chrono::seconds patience = std::chrono::seconds(30)) {
  auto handle = runtime.spawn(std::move(make));
  auto outcome = outcome_of(handle, patience);
  if (!outcome.is_finished()) throw std::runtime_error("the task did not finish");
  return std::move(outcome).value();
}

}  // namespace halvero::test
