/*
 * Lets one command start long-running work and a later one reach it by id. Sends are tracked by
 * abort handle, while sockets, streams and gRPC calls forward to a SessionRegistry that differs
 * only in the farewell command a replaced or removed session gets. The mock server instead ties
 * its stop message to the lifetime of a movable owner.
 */
#include "app/states.hpp"

namespace halvero::app {

void InFlight::insert(const std::string& id, AbortHandle handle) {
  std::lock_guard lock(mutex_);
  sends_.insert_or_assign(id, std::move(handle));
}

bool InFlight::remove_if_same(const std::string& id, const AbortHandle& handle) {
  std::lock_guard lock(mutex_);
  auto it = sends_.find(id);
  // If send B replaced send A under "tab-1", A's cleanup finds B's handle, gets false, and B stays
  // cancellable.
  if (it == sends_.end() || !(it->second == handle)) return false;
  sends_.erase(it);
  return true;
}

bool InFlight::cancel(const std::string& id) {
  std::lock_guard lock(mutex_);
  // Unlinking comes before the abort, so a second cancel of the same id finds nothing and returns
  // false.
  auto node = sends_.extract(id);
  if (!node) return false;
  node.mapped().abort();
  return true;
}

AuthState::AuthState(BrowserOpener opener, std::shared_ptr<TokenStore> store)
    : browser_opener(std::move(opener)), token_cache(std::make_shared<TokenCache>(std::move(store))) {}

std::string no_sign_in_text(std::chrono::seconds wait) {
  return "no sign-in after " + std::to_string(wait.count()) + " s";
}

void Sockets::insert(const std::string& id, Sender<WsCommand> sender) {
  sessions_.replace(id, std::move(sender), WsClose{1000, ""});
}

SessionSend Sockets::send(const std::string& id, WsSend message) { return sessions_.send(id, std::move(message)); }

void Sockets::close(const std::string& id, std::uint16_t code, std::string reason) {
  sessions_.remove(id, WsClose{code, std::move(reason)});
}

void Streams::insert(const std::string& id, Sender<SseStop> sender) {
  streams_.replace(id, std::move(sender), SseStop{});
}

void Streams::close(const std::string& id) { streams_.remove(id, SseStop{}); }

void GrpcCalls::insert(const std::string& id, Sender<GrpcInput> sender) {
  calls_.replace(id, std::move(sender), GrpcCancel{});
}

SessionSend GrpcCalls::send(const std::string& id, std::string text) {
  return calls_.send(id, GrpcMessage{std::move(text)});
}

// The result is dropped, so an unknown id passes silently too.
void GrpcCalls::end(const std::string& id) { calls_.send(id, GrpcEndOfStream{}); }

void GrpcCalls::cancel(const std::string& id) { calls_.remove(id, GrpcCancel{}); }

RunningMock::RunningMock(OneshotSender<Unit> shutdown, std::uint16_t port)
    : shutdown_(std::move(shutdown)), port_(port) {}

RunningMock::RunningMock(RunningMock&& other) noexcept
    : shutdown_(std::move(other.shutdown_)), port_(other.port_) {
  // A moved-from optional still holds a value; without this reset the source's destructor would
  // send through an emptied sender.
  other.shutdown_.reset();
}

RunningMock& RunningMock::operator=(RunningMock&& other) noexcept {
  if (this != &other) {
    // The server held so far must be stopped before its sender is overwritten.
    stop();
    shutdown_ = std::move(other.shutdown_);
    other.shutdown_.reset();
    port_ = other.port_;
  }
  return *this;
}

RunningMock::~RunningMock() { stop(); }

void RunningMock::stop() {
  if (!shutdown_) return;
  std::move(*shutdown_).send(Unit{});
  // Makes a repeated stop, such as the destructor's, do nothing.
  shutdown_.reset();
}

Task<MockAccess> Mock::lock() {
  AsyncLockGuard guard = co_await mutex_.lock();
  // The guard moves into the result, so the lock stays held after this coroutine ends.
  co_return MockAccess(std::move(guard), running_);
}

ManagedStates::ManagedStates(BrowserOpener opener, std::shared_ptr<TokenStore> token_store)
    : inflight(std::make_shared<InFlight>()),
      auth_ctx(std::make_shared<AuthState>(std::move(opener), std::move(token_store))),
      sockets(std::make_shared<Sockets>()),
      streams(std::make_shared<Streams>()),
      mock(std::make_shared<Mock>()),
      calls(std::make_shared<GrpcCalls>()) {}

}  // namespace halvero::app
