// The connections of the browser shell: each request is read against a deadline and byte limits of
// our own, and only a few connections may wait unadmitted at a time, so that neither a slow nor a
// flooding client can hold the shell's workers or grow its memory.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <set>

#include "internal/platform/stream_socket.h"

namespace tavix::desktop {

struct ConnectionRules {
  std::chrono::milliseconds header_deadline{10'000};  // the whole request line and headers
  std::chrono::milliseconds io_timeout{5'000};        // each body read and each write after that
  size_t max_header_bytes = 64u << 10;
  size_t max_waiting = 16;  // connections whose request is not admitted yet
};

// One accepted connection, serving exactly one request: the stream httplib reads it through.
class Connection : public httplib::Stream {
 public:
  Connection(socket_t sock, const ConnectionRules& rules);

  // The connection whose request the calling thread is serving, if any.
  static Connection* Current();

  // The headers are in: from now on each read has io_timeout, and at most body_limit more bytes
  // are read from the socket.
  void HeadersRead(size_t body_limit);
  // Ends both directions; a read or write waiting on the socket fails at once. Any thread.
  void Shutdown() { socket_.Shutdown(); }

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return static_cast<socket_t>(socket_.Handle()); }

 private:
  friend class GuardedServer;
  std::chrono::steady_clock::time_point ReadDeadline() const;

  platform::StreamSocket socket_;
  const ConnectionRules& rules_;
  std::chrono::steady_clock::time_point header_deadline_;
  bool headers_read_ = false;
  size_t received_ = 0;  // bytes taken from the socket
  size_t limit_;         // the most that may be taken
  char buffer_[4096];
  size_t begin_ = 0, end_ = 0;
};

// The open connections, and those of them still waiting to be admitted, oldest first.
class ConnectionLimits {
 public:
  explicit ConnectionLimits(const ConnectionRules& rules) : rules_(rules) {}

  // Registers a new connection; when too many wait already, the oldest waiting one is ended, so a
  // fresh request always gets its turn. False once StopAll ran.
  bool Enter(Connection* connection);
  // The request passed the token check: it no longer counts as waiting.
  void Admit(Connection* connection);
  // Unregisters; after this nobody else touches the connection.
  void Leave(Connection* connection);
  // Ends every open connection and refuses new ones.
  void StopAll();

 private:
  const ConnectionRules& rules_;
  std::mutex mu_;
  std::list<Connection*> waiting_;
  std::set<Connection*> open_;
  bool stopped_ = false;
};

// httplib's server with our own connection handling: one request per connection, read through a
// Connection registered with the limits.
class GuardedServer : public httplib::Server {
 public:
  GuardedServer(const ConnectionRules& rules, ConnectionLimits& limits)
      : rules_(rules), limits_(limits) {}

 private:
  bool process_and_close_socket(socket_t sock) override;

  const ConnectionRules& rules_;
  ConnectionLimits& limits_;
};

}  // namespace tavix::desktop
