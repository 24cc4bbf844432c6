#include "internal/platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

namespace tavix::platform {
namespace {

using namespace std::chrono_literals;

// Signals are the whole process's, so the case runs in a child of its own.
TEST(TerminationWatchTest, CallsWhileWatchingAndNeverOnceDestroyed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        BlockTerminationSignals();
        auto calls = std::make_unique<std::atomic<int>>(0);
        {
          auto watch = TerminationWatch::Start([counter = calls.get()] { ++*counter; });
          if (!watch.ok()) std::_Exit(2);
          ::kill(::getpid(), SIGTERM);
          for (int i = 0; i < 500 && *calls == 0; ++i) std::this_thread::sleep_for(10ms);
        }
        // The watch is gone and its thread joined: a later signal stays pending and nothing
        // runs the callback, whose state may be gone too.
        int seen = *calls;
        calls.reset();
        ::kill(::getpid(), SIGINT);
        std::this_thread::sleep_for(50ms);
        std::fprintf(stderr, "calls %d\n", seen);
        std::_Exit(seen == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "calls 1");
}

}  // namespace
}  // namespace tavix::platform
