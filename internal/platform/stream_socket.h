// A connected stream socket accepted by a server of ours, read and written against deadlines, so
// that no peer can hold a thread longer than the server allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <memory>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace tavix::platform {

class StreamSocket {
 public:
  // Takes ownership of a connected socket, as the system names it; the destructor closes it.
  explicit StreamSocket(intptr_t handle) : handle_(handle) {}
  ~StreamSocket();

  // Connects to a port of 127.0.0.1 (a client of our own loopback servers, as tests are).
  static Result<std::unique_ptr<StreamSocket>> ConnectLoopback(int port);
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  // Waits until data (or the end of the stream) can be read, or until the deadline; false when
  // the deadline passed first or the socket failed.
  bool WaitReadable(Clock::time_point deadline) const;
  bool WaitWritable(Clock::time_point deadline) const;

  // Receives at most size bytes, waiting for some at most until the deadline: the count, 0 at the
  // end of the stream, -1 on failure or when the deadline passed.
  long Receive(char* data, size_t size, Clock::time_point deadline);
  // Sends at most size bytes (without SIGPIPE), waiting for room at most until the deadline: the
  // count, or -1 on failure or when the deadline passed.
  long Send(const char* data, size_t size, Clock::time_point deadline);

  // Ends both directions. Safe from any thread while the socket is open: a reader or writer
  // waiting on the socket wakes up and fails.
  void Shutdown();

  // The address and port of the peer, or of our own end.
  void Peer(std::string& ip, int& port) const;
  void Local(std::string& ip, int& port) const;

  intptr_t Handle() const { return handle_; }

 private:
  intptr_t handle_;
};

}  // namespace tavix::platform
