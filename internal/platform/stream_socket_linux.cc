// Deadline-bound socket reads and writes on Linux.
#include "internal/platform/stream_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal/platform/sys_linux.h"

namespace tavix::platform {
namespace {

// On Linux a socket's handle is its descriptor.
int FdOf(intptr_t handle) { return static_cast<int>(handle); }

// A deadline already past still looks once, without waiting.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  // The wait is recomputed on every pass. With 2.3 s left, left is 2300 and poll waits 2300 ms.
  // With 90 s left, the wait is capped at 60000 and the loop goes round again. With 0.4 ms left,
  // ceil gives 1 rather than 0, so the poll does not spin.
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{fd, events, 0};
    // A deadline already passed gives a negative left, which is clamped to 0, so poll checks once
    // without waiting.
    int n = ::poll(&entry, 1, static_cast<int>(std::clamp<long long>(left, 0, 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A hang-up or error counts as ready: the next receive or send reports it.
    if (n > 0) return true;
    // A poll can time out with time still left only when the 60 s cap cut it short, so the loop
    // polls again.
    if (left <= 0) return false;
  }
}

// Fills in ip and port, or leaves them as "" and 0 when the lookup fails or the family is neither
// IPv4 nor IPv6.
void Address(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t size = sizeof(address);
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ip.clear();
  port = 0;
  if (rc != 0) return;
  // INET6_ADDRSTRLEN is large enough for IPv4 text too.
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text))) ip = text;
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text))) ip = text;
    port = ntohs(v6->sin6_port);
  }
}

}  // namespace

Result<std::unique_ptr<StreamSocket>> StreamSocket::ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error("socket: " + sys::ErrnoText(errno));
  // The socket is wrapped before connect, so a failed connect still closes the descriptor through
  // the destructor.
  auto socket = std::make_unique<StreamSocket>(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The connect blocks and has no deadline.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return Error("connect: " + sys::ErrnoText(errno));
  return socket;
}

StreamSocket::~StreamSocket() {
  if (FdOf(handle_) >= 0) ::close(FdOf(handle_));
}

bool StreamSocket::WaitReadable(Clock::time_point deadline) const {
  return WaitFor(FdOf(handle_), POLLIN, deadline);
}

bool StreamSocket::WaitWritable(Clock::time_point deadline) const {
  return WaitFor(FdOf(handle_), POLLOUT, deadline);
}

// Tries first without blocking, so data already buffered is returned even after the deadline. The
// method waits only on EAGAIN, then tries again; a hang-up shows up here as 0 or as an error.
long StreamSocket::Receive(char* data, size_t size, Clock::time_point deadline) {
  for (;;) {
    ssize_t n = ::recv(FdOf(handle_), data, size, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitReadable(deadline)) return -1;
  }
}

long StreamSocket::Send(const char* data, size_t size, Clock::time_point deadline) {
  for (;;) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE, so this returns -1 instead of raising SIGPIPE.
    // The count may be less than size.
    ssize_t n = ::send(FdOf(handle_), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitWritable(deadline)) return -1;
  }
}

// This only shuts the socket down; only the destructor closes the descriptor, so its number stays
// in use while another thread may be waiting on it.
void StreamSocket::Shutdown() { ::shutdown(FdOf(handle_), SHUT_RDWR); }

void StreamSocket::Peer(std::string& ip, int& port) const { Address(FdOf(handle_), true, ip, port); }

void StreamSocket::Local(std::string& ip, int& port) const { Address(FdOf(handle_), false, ip, port); }

}  // namespace tavix::platform
