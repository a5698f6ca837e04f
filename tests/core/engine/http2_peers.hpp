// HTTP/2 servers for the engine's tests, each started on 127.0.0.1 and stopped by its pid:
// nghttpd (TLS or prior-knowledge cleartext), nginx (TLS, HTTP/2 and HTTP/1.1, gzip), and a
// small scripted server on the python h2 package for the behaviours the others cannot show
// (resets, GOAWAY and closes mid-body, a streaming echo with trailers, flow control).
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/core/python_peer.hpp"
#include "tests/core/server_process.hpp"
#include "tests/core/test_pki.hpp"

namespace halvero::test {

// A folder of files for the servers to serve, made once per test binary:
//   big.txt     50 MiB of text
//   text.txt    about 20 KB of repeated text (compresses well)
//   small-N.txt N = 0..7: "file N " repeated N + 1 times
class Docroot {
 public:
  Docroot() {
    std::string folder = (std::filesystem::temp_directory_path() / "halvero-h2-docroot-XXXXXX").string();
    dir_ = ::mkdtemp(folder.data());
    write_text(dir_ / "big.txt", big_body());
    write_text(dir_ / "text.txt", text_body());
    for (int i = 0; i < 8; ++i) write_text(dir_ / ("small-" + std::to_string(i) + ".txt"), small_body(i));
  }
  ~Docroot() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Docroot(const Docroot&) = delete;
  Docroot& operator=(const Docroot&) = delete;

  std::string path() const { return dir_.string(); }

  static constexpr std::size_t kBigBytes = std::size_t{50} << 20;
  // Numbered lines of 32 bytes, so a lost or misplaced piece shows.
  static std::string big_body() {
    std::string body;
    body.reserve(kBigBytes);
    char line[64];
    for (std::size_t i = 0; body.size() < kBigBytes; ++i) {
      std::snprintf(line, sizeof line, "%08zu a line of the big body\n", i);
      body.append(line, 32);
    }
    return body;
  }
  static std::string text_body() {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i) + " of the text file\n";
    return text;
  }
  static std::string small_body(int i) {
    std::string text;
    for (int n = 0; n <= i; ++n) text += "file " + std::to_string(i) + " ";
    return text;
  }

 private:
  std::filesystem::path dir_;
};

inline const Docroot& docroot() {
  static const Docroot instance;
  return instance;
}

// nghttpd serving the docroot, with the PKI's server certificate, or cleartext with `tls` off
// (HTTP/2 with prior knowledge). Extra options (--echo-upload, ...) go before the port.
inline std::unique_ptr<ServerProcess> start_nghttpd(bool tls, std::vector<std::string> options = {}) {
  auto command = [tls, options](std::uint16_t port) {
    std::vector<std::string> args{"/usr/sbin/nghttpd", "-a", "127.0.0.1", "-d", docroot().path()};
    if (!tls) args.push_back("--no-tls");
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(std::to_string(port));
    if (tls) {
      args.push_back(pki().path("server.key"));
      args.push_back(pki().path("server.pem"));
    }
    return args;
  };
  static int started = 0;  // the PKI's folder is the binary's own: a count names the logs apart
  return std::make_unique<ServerProcess>(command, pki().path("nghttpd-" + std::to_string(++started) + ".log"));
}

// nginx serving the docroot over TLS with HTTP/2 and HTTP/1.1 (ALPN decides), gzip for text.
class Nginx {
 public:
  Nginx() {
    std::string folder = (std::filesystem::temp_directory_path() / "halvero-nginx-XXXXXX").string();
    dir_ = ::mkdtemp(folder.data());
    const std::string d = dir_.string();
    auto command = [d](std::uint16_t port) {
      write_text(d + "/nginx.conf",
                 "master_process off;\nworker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d +
                     "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
                     "  client_body_temp_path " + d + "/body;\n  proxy_temp_path " + d + "/proxy;\n"
                     "  fastcgi_temp_path " + d + "/fastcgi;\n  uwsgi_temp_path " + d + "/uwsgi;\n"
                     "  scgi_temp_path " + d + "/scgi;\n"
                     "  types { text/plain txt; application/octet-stream bin; }\n"
                     "  gzip on;\n  gzip_types text/plain;\n  gzip_min_length 1;\n"
                     "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl http2;\n"
                     "    ssl_certificate " + pki().path("server.pem") + ";\n"
                     "    ssl_certificate_key " + pki().path("server.key") + ";\n"
                     "    root " + docroot().path() + ";\n  }\n}\n");
      return std::vector<std::string>{"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log",
                                      "-g", "daemon off;"};
    };
    process_ = std::make_unique<ServerProcess>(command, d + "/output.log");
  }
  ~Nginx() {
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool ready() const { return process_->ready(); }
  std::uint16_t port() const { return process_->port(); }
  // The server's error log and output, for a failing test's message.
  std::string log() const { return read_text(dir_ / "error.log") + process_->log(); }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<ServerProcess> process_;
};

// One connection's worth of scripted HTTP/2 server (TLS with ALPN h2 when `tls`). It prints its
// port first, then a line for what it saw: "request <path>" for each request, "reset <code>"
// when the client reset a stream, "blocked <bytes sent>" when flow control first stopped a
// "big" response, "done <bytes sent>" when it was all sent, and "closed <bytes sent>" when the
// client closed the connection. Modes, for every request:
//   headers  200 with the request's headers as the body, "name: value" lines
//   echo     200 at once, every DATA chunk echoed as it arrives, then the trailer x-chunks
//   big      200 and `arg` bytes of body, paced by the client's flow-control windows
//   rst      200 and 1000 bytes, then RST_STREAM INTERNAL_ERROR
//   rst-head RST_STREAM REFUSED_STREAM instead of a response
//   goaway   200 and 1000 bytes, then GOAWAY ENHANCE_YOUR_CALM and a close
//   close    200 and 1000 bytes, then a close
//   silent   no answer at all
constexpr const char* kH2ServerScript = R"py(
import socket, ssl, sys
import h2.config, h2.connection, h2.errors, h2.events
mode, arg, tls = sys.argv[1], int(sys.argv[2]), sys.argv[3] == 'tls'
listener = socket.socket(); listener.bind(('127.0.0.1', 0)); listener.listen(1)
print(listener.getsockname()[1], flush=True)
sock, _ = listener.accept()
if tls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[4], sys.argv[5])
    context.set_alpn_protocols(['h2'])
    sock = context.wrap_socket(sock, server_side=True)
conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding='utf-8'))
conn.initiate_connection()
try:
    sock.sendall(conn.data_to_send())
except OSError:
    pass
sent, blocked, chunks, big_stream = 0, False, {}, None
def pump():
    global sent, blocked
    while big_stream is not None and sent < arg:
        room = min(conn.local_flow_control_window(big_stream), conn.max_outbound_frame_size, arg - sent)
        if room <= 0:
            if not blocked:
                print('blocked', sent, flush=True); blocked = True
            return
        conn.send_data(big_stream, b'x' * room, end_stream=sent + room == arg)
        sent += room
        if sent == arg: print('done', sent, flush=True)
def respond(sid, headers):
    global big_stream
    if mode == 'silent':
        return
    if mode == 'rst-head':
        conn.reset_stream(sid, h2.errors.ErrorCodes.REFUSED_STREAM); return
    conn.send_headers(sid, [(':status', '200')])
    if mode == 'headers':
        body = ''.join('%s: %s\n' % (n, v) for n, v in headers).encode()
        conn.send_data(sid, body, end_stream=True)
    elif mode == 'big':
        big_stream = sid; pump()
    elif mode in ('rst', 'goaway', 'close'):
        conn.send_data(sid, b'y' * 1000)
        if mode == 'rst': conn.reset_stream(sid, h2.errors.ErrorCodes.INTERNAL_ERROR)
        if mode == 'goaway': conn.close_connection(h2.errors.ErrorCodes.ENHANCE_YOUR_CALM)
        sock.sendall(conn.data_to_send())
        if mode != 'rst':
            # A FIN first, so the client reads what was sent before it sees the end.
            sock.shutdown(socket.SHUT_WR)
            sock.settimeout(2)
            try:
                while sock.recv(65536): pass
            except (OSError, ssl.SSLError):
                pass
            sys.exit(0)
while True:
    try:
        data = sock.recv(65536)
    except (OSError, ssl.SSLError):
        data = b''
    if not data:
        print('closed', sent, flush=True); break
    for event in conn.receive_data(data):
        if isinstance(event, h2.events.RequestReceived):
            print('request', dict(event.headers)[':path'], flush=True)
            respond(event.stream_id, event.headers)
        elif isinstance(event, h2.events.DataReceived):
            conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            if mode == 'echo' and event.data:
                chunks[event.stream_id] = chunks.get(event.stream_id, 0) + 1
                conn.send_data(event.stream_id, event.data)
        elif isinstance(event, h2.events.StreamEnded) and mode == 'echo':
            conn.send_headers(event.stream_id, [('x-chunks', str(chunks.get(event.stream_id, 0)))], end_stream=True)
        elif isinstance(event, h2.events.StreamReset):
            print('reset', int(event.error_code), flush=True)
        elif isinstance(event, h2.events.WindowUpdated):
            pump()
    try:
        sock.sendall(conn.data_to_send())
    except OSError:
        pass
)py";

// Runs the script above (PythonPeer runs Debian's python, the one that has the h2 package).
class H2ScriptServer {
 public:
  H2ScriptServer(const std::string& mode, bool tls, std::size_t arg = 0)
      : peer_(kH2ServerScript,
              {mode, std::to_string(arg), tls ? "tls" : "plain", pki().path("server.pem"), pki().path("server.key")}) {}

  std::uint16_t port() const { return peer_.port(); }

  // The next line the server printed; throws when it printed nothing more within 20 s.
  std::string next_line() { return peer_.next_line(); }

  // The next line the server prints within `wait`; none when it printed nothing in that time.
  std::optional<std::string> line_within(std::chrono::milliseconds wait) { return peer_.line_within(wait); }

  // The next printed line that begins with `word`, skipping others; throws when no such line
  // came within 20 s of the last one.
  std::string next_line_starting(const std::string& word) {
    for (;;) {
      auto line = peer_.line_within(PythonPeer::kPatience);
      if (!line) throw std::runtime_error("the HTTP/2 script server printed no line starting with '" + word + "'");
      if (line->rfind(word, 0) == 0) return *line;
    }
  }

 private:
  PythonPeer peer_;
};

}  // namespace halvero::test
