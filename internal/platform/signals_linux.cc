// Termination requests through a blocked signal set read from a signal descriptor.
#include "internal/platform/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "internal/platform/sys_linux.h"

namespace tavix::platform {
namespace {
// Each caller builds the same two-signal set, SIGINT and SIGTERM, so the set that is blocked and
// the set the descriptor reads stay the same.
sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

// Both descriptors are created close-on-exec and nonblocking; the destructor writes to wake, and
// the watch thread polls both.
struct TerminationWatch::State {
  sys::Fd signals;  // the blocked requests, read as records
  sys::Fd wake;     // written once by the destructor
};

TerminationWatch::TerminationWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

void BlockTerminationSignals() {
  sigset_t set = TerminationSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Result<std::unique_ptr<TerminationWatch>> TerminationWatch::Start(std::function<void()> on_signal) {
  sigset_t set = TerminationSet();
  // A signalfd only receives signals that are blocked, so this needs BlockTerminationSignals
  // first; otherwise SIGTERM still ends the process.
  sys::Fd signals(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signals.valid()) return Error("could not watch for termination signals: " + sys::ErrnoText(errno));
  sys::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return Error("could not watch for termination signals: " + sys::ErrnoText(errno));
  auto state = std::make_unique<State>();
  state->signals = std::move(signals);
  state->wake = std::move(wake);
  std::unique_ptr<TerminationWatch> watch(new TerminationWatch(std::move(state)));
  // The thread holds a raw pointer to the watch; the destructor joins it before state_ is
  // released.
  watch->thread_ = std::thread([self = watch.get(), on_signal = std::move(on_signal)] {
    self->Watch(on_signal);
  });
  return watch;
}

void TerminationWatch::Watch(const std::function<void()>& on_signal) {
  for (;;) {
    pollfd entries[2] = {{state_->signals.get(), POLLIN, 0}, {state_->wake.get(), POLLIN, 0}};
    int n = ::poll(entries, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // Once wake is readable the loop returns at once, even if signal records are also waiting; a
    // poll failure other than EINTR also ends the watch.
    if (n < 0 || (entries[1].revents & POLLIN)) return;
    signalfd_siginfo info;
    // This runs on_signal once per record until the nonblocking read fails with EAGAIN. Two
    // SIGTERMs that arrive before a read may merge into one record.
    while (::read(state_->signals.get(), &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
      on_signal();
    }
  }
}

TerminationWatch::~TerminationWatch() {
  uint64_t one = 1;
  // Adding 1 to the eventfd counter makes it readable, which wakes the poll; join then waits for
  // any on_signal that is still running.
  while (::write(state_->wake.get(), &one, sizeof(one)) < 0 && errno == EINTR) {
  }
  thread_.join();
}

}  // namespace tavix::platform
