// The six managed states that commands share: running sends, the OAuth 2 context, WebSocket
// sessions, Server-Sent Events streams, the mock server and gRPC calls. Each has a lock of its
// own, held only for one lookup, insertion or removal and the send or abort that goes with it,
// never across a wait (the mock server's asynchronous lock excepted).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/runtime/channel.hpp"
#include "core/base/result.hpp"
#include "core/runtime/runtime.hpp"
#include "core/auth/token.hpp"

namespace halvero::app {

// ---- What travels to running sessions ----------------------------------------------------

// One message for a WebSocket session: `text` as a text message, or, when `binary` holds the
// decoded bytes, those bytes as a binary message.
struct WsSend {
  std::string text;
  std::optional<std::vector<std::uint8_t>> binary;
  bool operator==(const WsSend&) const = default;
};
// Starts the closing handshake.
struct WsClose {
  std::uint16_t code = 1000;
  std::string reason;
  bool operator==(const WsClose&) const = default;
};
using WsCommand = std::variant<WsSend, WsClose>;

// Asks a Server-Sent Events stream to stop.
struct SseStop {
  bool operator==(const SseStop&) const = default;
};

// One JSON message text for a gRPC call, the end of the client's stream, or a cancellation.
struct GrpcMessage {
  std::string text;
  bool operator==(const GrpcMessage&) const = default;
};
struct GrpcEndOfStream {
  bool operator==(const GrpcEndOfStream&) const = default;
};
struct GrpcCancel {
  bool operator==(const GrpcCancel&) const = default;
};
using GrpcInput = std::variant<GrpcMessage, GrpcEndOfStream, GrpcCancel>;

// ---- InFlight ----------------------------------------------------------------------------

// The abort handles of running sends, by the id the interface chose.
class InFlight {
 public:
  // Stores `handle` under `id`. A handle already there is replaced; its task is not aborted.
  void insert(const std::string& id, AbortHandle handle);
  // Removes the entry of `id` only if it still holds `handle` (a later send under the same id
  // keeps its own); returns whether it did.
  bool remove_if_same(const std::string& id, const AbortHandle& handle);
  // Removes the entry of `id` and aborts its task; false when there was none.
  bool cancel(const std::string& id);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, AbortHandle> sends_;
};

// ---- AuthState ---------------------------------------------------------------------------

// Opens a URL in the user's browser; fails with a sentence for the user.
using BrowserOpener = std::function<Status<>(std::string url)>;

// How long the OAuth 2 browser sign-in waits for the browser to come back.
inline constexpr std::chrono::seconds kSignInWait{180};

// The OAuth 2 context. Never changed after start-up, so it needs no lock of its own; copies
// share the token cache.
struct AuthState {
  AuthState(BrowserOpener opener, std::shared_ptr<TokenStore> store);

  BrowserOpener browser_opener;
  std::shared_ptr<TokenCache> token_cache;
  std::chrono::seconds sign_in_wait = kSignInWait;
};

// "no sign-in after {} s" with the wait's whole seconds.
std::string no_sign_in_text(std::chrono::seconds wait);

// ---- Session registries ------------------------------------------------------------------

// The outcome of sending one command to a registered session.
enum class SessionSend { sent, no_entry, ended };

// A map from session id to the only sender of that session's command channel.
template <class Command>
class SessionRegistry {
 public:
  // Stores `sender` under `id`. A session already there gets `to_old` and loses its sender.
  void replace(const std::string& id, Sender<Command> sender, Command to_old) {
    std::lock_guard lock(mutex_);
    auto it = senders_.find(id);
    if (it == senders_.end()) {
      senders_.emplace(id, std::move(sender));
      return;
    }
    Sender<Command> old = std::move(it->second);
    it->second = std::move(sender);
    old.send(std::move(to_old));
  }

  // Sends `command` to the session of `id`, leaving the entry in place.
  SessionSend send(const std::string& id, Command command) {
    std::lock_guard lock(mutex_);
    auto it = senders_.find(id);
    if (it == senders_.end()) return SessionSend::no_entry;
    return it->second.send(std::move(command)) ? SessionSend::sent : SessionSend::ended;
  }

  // Removes the entry of `id`; if there was one, sends it `last` and drops the sender.
  void remove(const std::string& id, Command last) {
    std::lock_guard lock(mutex_);
    auto node = senders_.extract(id);
    if (node) node.mapped().send(std::move(last));
  }

  bool contains(const std::string& id) {
    std::lock_guard lock(mutex_);
    return senders_.contains(id);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, Sender<Command>> senders_;
};

// WebSocket sessions.
class Sockets {
 public:
  // A session already under `id` is told to close with 1000 and loses its sender.
  void insert(const std::string& id, Sender<WsCommand> sender);
  // Puts a send command on the session's channel; the entry stays.
  SessionSend send(const std::string& id, WsSend message);
  // Removes the entry; if there was one, puts the close command on it and drops the sender.
  void close(const std::string& id, std::uint16_t code, std::string reason);
  bool contains(const std::string& id) { return sessions_.contains(id); }

 private:
  SessionRegistry<WsCommand> sessions_;
};

// Server-Sent Events streams.
class Streams {
 public:
  // A stream already under `id` gets one stop and loses its sender.
  void insert(const std::string& id, Sender<SseStop> sender);
  // Removes the entry; if there was one, puts one stop on it and drops the sender, which
  // closes the channel.
  void close(const std::string& id);
  bool contains(const std::string& id) { return streams_.contains(id); }

 private:
  SessionRegistry<SseStop> streams_;
};

// gRPC calls.
class GrpcCalls {
 public:
  // A call already under `id` is sent a cancel and loses its sender.
  void insert(const std::string& id, Sender<GrpcInput> sender);
  // Puts one message on the call's channel; the entry stays.
  SessionSend send(const std::string& id, std::string text);
  // Puts the end of the client's stream on the call's channel (an ended call is ignored); the
  // entry stays.
  void end(const std::string& id);
  // Removes the entry; if there was one, puts a cancel on it and drops the sender.
  void cancel(const std::string& id);
  bool contains(const std::string& id) { return calls_.contains(id); }

 private:
  SessionRegistry<GrpcInput> calls_;
};

// ---- Mock --------------------------------------------------------------------------------

// The running mock server. Destroying it (or replacing it) sends the server its stop message.
class RunningMock {
 public:
  RunningMock(OneshotSender<Unit> shutdown, std::uint16_t port);
  RunningMock(RunningMock&& other) noexcept;
  RunningMock& operator=(RunningMock&& other) noexcept;
  ~RunningMock();

  std::uint16_t port() const { return port_; }

 private:
  void stop();
  std::optional<OneshotSender<Unit>> shutdown_;
  std::uint16_t port_;
};

// Access to the mock record while its lock is held.
class MockAccess {
 public:
  std::optional<RunningMock>& running() { return *running_; }

 private:
  friend class Mock;
  MockAccess(AsyncLockGuard guard, std::optional<RunningMock>& running)
      : guard_(std::move(guard)), running_(&running) {}
  AsyncLockGuard guard_;
  std::optional<RunningMock>* running_;
};

// At most one running mock server, behind an asynchronous lock that start and stop hold for
// their whole operation.
class Mock {
 public:
  // Waits for the lock (an abort ends the wait).
  Task<MockAccess> lock();

 private:
  AsyncMutex mutex_;
  std::optional<RunningMock> running_;
};

// ---- All six -----------------------------------------------------------------------------

// Created at start-up in this order, empty, and kept until the process ends.
struct ManagedStates {
  ManagedStates(BrowserOpener opener, std::shared_ptr<TokenStore> token_store);

  std::shared_ptr<InFlight> inflight;
  std::shared_ptr<AuthState> auth_ctx;
  std::shared_ptr<Sockets> sockets;
  std::shared_ptr<Streams> streams;
  std::shared_ptr<Mock> mock;
  std::shared_ptr<GrpcCalls> calls;
};

}  // namespace halvero::app
