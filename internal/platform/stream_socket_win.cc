// Deadline-bound socket reads and writes on Windows (Winsock).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

#include "internal/platform/stream_socket.h"
#include "internal/platform/sys_win.h"

namespace tavix::platform {
namespace {

// Winsock's SOCKET is an unsigned pointer-sized integer, so the intptr_t handle that StreamSocket
// keeps converts back with a plain cast.
SOCKET S(intptr_t handle) { return static_cast<SOCKET>(handle); }

// Winsock has to be started before any socket call in the process. call_once runs the start a
// single time, even when several threads connect at once.
void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// A deadline already past still looks once, without waiting.
bool WaitFor(SOCKET socket, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounding up keeps a fraction of a millisecond from turning into a zero-length poll. For
    // example, 0.3 ms left gives 1.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    WSAPOLLFD entry{socket, events, 0};
    // The wait is capped at 60 s and the loop repeats. With a deadline 90 s away, the first poll
    // waits 60 000 ms; if nothing happens, the next waits about 30 000.
    int n = ::WSAPoll(&entry, 1, static_cast<int>(std::clamp<long long>(left, 0, 60'000)));
    // A failed poll is reported the same way as a timeout.
    if (n < 0) return false;
    // A hang-up or error counts as ready: the next receive or send reports it.
    if (n > 0) return true;
    // The poll timed out. If time is still left after a capped wait, the loop polls again.
    if (left <= 0) return false;
  }
}

// Reads and writes never wait inside the call: waits happen in WaitFor, against the deadline.
void MakeNonBlocking(SOCKET socket) {
  u_long on = 1;
  ::ioctlsocket(socket, FIONBIO, &on);
}

// Fills in the address and port of either end. Both are cleared first, so a failed lookup, or a
// family other than IPv4 and IPv6, leaves "" and 0.
void Address(SOCKET socket, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  int size = sizeof(address);
  int rc = peer ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &size)
                : ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
  ip.clear();
  port = 0;
  if (rc != 0) return;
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
  StartWinsock();
  // The socket is created non-inheritable, so child processes of the program do not receive its
  // handle.
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return Error("socket: " + sys::ErrorText(::WSAGetLastError()));
  // The socket is wrapped before connect, so each early return below closes it through the
  // destructor.
  auto socket = std::make_unique<StreamSocket>(static_cast<intptr_t>(s));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The socket is still blocking here, so connect waits for its result with no deadline.
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return Error("connect: " + sys::ErrorText(::WSAGetLastError()));
  }
  return socket;
}

StreamSocket::~StreamSocket() {
  if (S(handle_) != INVALID_SOCKET) ::closesocket(S(handle_));
}

bool StreamSocket::WaitReadable(Clock::time_point deadline) const {
  return WaitFor(S(handle_), POLLRDNORM, deadline);
}

bool StreamSocket::WaitWritable(Clock::time_point deadline) const {
  return WaitFor(S(handle_), POLLWRNORM, deadline);
}

// Returns the byte count, 0 when the peer has closed its side, or -1 on an error or when the
// deadline passes. The size is capped at 2^30 so the int cast cannot overflow, which means one
// call may return fewer bytes than asked.
long StreamSocket::Receive(char* data, size_t size, Clock::time_point deadline) {
  // Set on every call, so the loop only ever waits in WaitReadable.
  MakeNonBlocking(S(handle_));
  for (;;) {
    int n = ::recv(S(handle_), data, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
    if (n >= 0) return n;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return -1;
    if (!WaitReadable(deadline)) return -1;
  }
}

// Returns how many bytes the system accepted, which may be fewer than size, or -1 on an error or
// when the deadline passes with the socket still full.
long StreamSocket::Send(const char* data, size_t size, Clock::time_point deadline) {
  MakeNonBlocking(S(handle_));
  for (;;) {
    int n = ::send(S(handle_), data, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
    if (n >= 0) return n;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return -1;
    if (!WaitWritable(deadline)) return -1;
  }
}

// Ends both directions but keeps the handle; the destructor still closes it.
void StreamSocket::Shutdown() { ::shutdown(S(handle_), SD_BOTH); }

void StreamSocket::Peer(std::string& ip, int& port) const { Address(S(handle_), true, ip, port); }

void StreamSocket::Local(std::string& ip, int& port) const { Address(S(handle_), false, ip, port); }

}  // namespace tavix::platform
