// The end of the session (logging off, shutting down) reaches a program without a console
// through the watch's hidden window, which holds the session's end until the program is done.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "internal/platform/signals.h"

namespace tavix::platform {
namespace {

HWND SessionWindow() { return ::FindWindowW(L"TavixSessionEnd", nullptr); }

TEST(TerminationWatchWinTest, SessionEndReachesTheWatchAndWaitsForTheProgram) {
  BlockTerminationSignals();
  std::promise<void> requested;
  auto watch = TerminationWatch::Start([&requested] { requested.set_value(); });
  ASSERT_TRUE(watch.ok()) << watch.error().Message();
  HWND window = SessionWindow();
  if (window == nullptr) {
    // Without a desktop (Wine with no display, a service) there is no session to end. The step
    // that runs the Windows tests runs this one again with a display and asks for it.
    ASSERT_EQ(std::getenv("TAVIX_REQUIRE_DESKTOP"), nullptr) << "no session window was made";
    GTEST_SKIP() << "no desktop here to make a window on";
  }
  EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);

  std::atomic<bool> answered = false;
  std::thread session([&] {
    ::SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    answered = true;
  });
  requested.get_future().wait();
  // The program has heard of it but not yet ended: the session must still wait.
  EXPECT_FALSE(answered);
  watch->reset();
  session.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(SessionWindow(), nullptr) << "the hidden window outlived its watch";
}

}  // namespace
}  // namespace tavix::platform
