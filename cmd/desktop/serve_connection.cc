// Deadline- and size-bound connections of the browser shell.
#include "cmd/desktop/serve_connection.h"

#include <algorithm>
#include <cstring>

namespace tavix::desktop {
namespace {
// Set only while process_and_close_socket serves on this thread, so Current returns that thread's
// connection or null.
thread_local Connection* current_connection = nullptr;
}  // namespace

Connection::Connection(socket_t sock, const ConnectionRules& rules)
    : socket_(static_cast<intptr_t>(sock)),
      rules_(rules),
      header_deadline_(std::chrono::steady_clock::now() + rules.header_deadline),
      limit_(rules.max_header_bytes) {}

Connection* Connection::Current() { return current_connection; }

void Connection::HeadersRead(size_t body_limit) {
  headers_read_ = true;
  // Bytes already buffered past the headers count against the body's limit.
  size_t consumed = received_ - (end_ - begin_);
  // For example, with 1000 bytes received and 200 still buffered, the limit becomes 800 plus
  // body_limit, so those 200 count toward the body.
  limit_ = consumed + body_limit;
}

std::chrono::steady_clock::time_point Connection::ReadDeadline() const {
  // Headers share one fixed deadline set at construction; after them, each wait gets a fresh
  // io_timeout.
  return headers_read_ ? std::chrono::steady_clock::now() + rules_.io_timeout : header_deadline_;
}

bool Connection::is_readable() const {
  // Buffered bytes count as readable without touching the socket.
  return begin_ < end_ || socket_.WaitReadable(ReadDeadline());
}

bool Connection::is_writable() const {
  return socket_.WaitWritable(std::chrono::steady_clock::now() + rules_.io_timeout);
}

ssize_t Connection::read(char* ptr, size_t size) {
  if (begin_ == end_) {
    // Once the limit is reached, the read fails with -1 rather than waiting on the socket.
    if (received_ >= limit_) return -1;
    // Receives never pass the limit, so received_ stays at or below limit_.
    size_t room = std::min(sizeof(buffer_), limit_ - received_);
    long n = socket_.Receive(buffer_, room, ReadDeadline());
    // Zero or an error from the socket is passed through unchanged.
    if (n <= 0) return n;
    received_ += static_cast<size_t>(n);
    begin_ = 0;
    end_ = static_cast<size_t>(n);
  }
  size_t n = std::min(size, end_ - begin_);
  std::memcpy(ptr, buffer_ + begin_, n);
  begin_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t Connection::write(const char* ptr, size_t size) {
  return socket_.Send(ptr, size, std::chrono::steady_clock::now() + rules_.io_timeout);
}

void Connection::get_remote_ip_and_port(std::string& ip, int& port) const { socket_.Peer(ip, port); }

void Connection::get_local_ip_and_port(std::string& ip, int& port) const { socket_.Local(ip, port); }

bool ConnectionLimits::Enter(Connection* connection) {
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  // With max_waiting connections already waiting, the oldest waiting one is shut down to make
  // room; a newcomer is refused only after StopAll.
  if (waiting_.size() >= rules_.max_waiting) {
    waiting_.front()->Shutdown();
    waiting_.pop_front();
  }
  waiting_.push_back(connection);
  open_.insert(connection);
  return true;
}

void ConnectionLimits::Admit(Connection* connection) {
  std::lock_guard lock(mu_);
  // The connection stays in open_, so StopAll still reaches it.
  waiting_.remove(connection);
}

void ConnectionLimits::Leave(Connection* connection) {
  std::lock_guard lock(mu_);
  waiting_.remove(connection);
  open_.erase(connection);
}

void ConnectionLimits::StopAll() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  for (Connection* connection : open_) connection->Shutdown();
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  Connection connection(sock, rules_);  // closes the socket when it goes
  // On refusal, the Connection's destructor still closes the socket.
  if (!limits_.Enter(&connection)) return false;
  current_connection = &connection;
  bool closed = false;
  // One request per connection: a new request starts with a fresh header deadline, and nothing
  // left unread of a refused request is ever taken for the next one.
  bool served = process_request(connection, /*close_connection=*/true, closed, nullptr);
  current_connection = nullptr;
  // Leave runs before connection goes out of scope, so limits_ keeps no pointer to it.
  limits_.Leave(&connection);
  connection.Shutdown();
  return served;
}

}  // namespace tavix::desktop
