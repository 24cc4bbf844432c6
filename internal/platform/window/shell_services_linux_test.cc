/*
 * Tests the Linux shell services. OpenUrl must pass the address to an opener found on PATH as
 * exactly one argument, with no shell, and must refuse anything but http and https. The folder
 * picker must report a missing display, and, while a GTK main loop runs, it must show its dialog
 * when called from a worker thread and answer a cancel with an empty string. The picker cases run
 * in death-test children, so the environment and the GTK state they change never reach the test
 * process.
 */
#include "internal/platform/window/shell_services.h"

#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/platform/process.h"
#include "internal/platform/test_support.h"

namespace tavix::platform {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;

void WaitForNoChildren() {
  for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    siginfo_t info = {};
    // WNOWAIT leaves an exited child waitable, so this only watches; it returns once ECHILD says
    // no child is left at all, whether running or still unreaped.
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD) return;
  }
  ADD_FAILURE() << "a child process was not reaped";
}

TEST(OpenUrlTest, PassesTheUrlAsOneArgumentWithoutAShell) {
  ScratchDir scratch;
  // A stand-in opener that records its arguments.
  scratch.Write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$TAVIX_OPENED\"\n");
  ASSERT_EQ(::chmod((scratch / "xdg-open").c_str(), 0755), 0);
  const std::string old_path = GetEnv("PATH");
  ::setenv("PATH", (scratch.path() + ":" + old_path).c_str(), 1);
  ::setenv("TAVIX_OPENED", (scratch / "opened").c_str(), 1);

  // Command substitution, quotes, a pipe and backticks all run only if a shell parses the address;
  // the "pwned" checks below catch that.
  const std::string url = "https://studio.example/login?next=$(touch${IFS}pwned)&a='b';c|`id`";
  Status opened = OpenUrl(url);
  ::setenv("PATH", old_path.c_str(), 1);
  ::unsetenv("TAVIX_OPENED");
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  // The opener may not have written its file yet; waiting until no child is left makes the read
  // below see the finished output.
  WaitForNoChildren();
  EXPECT_EQ(scratch.Read("opened"), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(scratch.Exists("pwned"));
}

TEST(OpenUrlTest, RefusesAnythingButWebAddresses) {
  // These cover other schemes, an option-like word, the empty string, a bare path, and web
  // addresses holding a space or a line feed.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "--help", "", "ftp://host/x",
                          "http://host/a b", "https://host/\n", "/usr/bin/xterm"}) {
    Status st = OpenUrl(url);
    ASSERT_FALSE(st.ok()) << url;
    EXPECT_THAT(st.error().Message(), ::testing::HasSubstr("only http and https addresses"));
  }
}

TEST(ChooseFolderDialogTest, ReportsAMissingDisplay) {
  // With both display variables unset, GTK cannot start in the child; the exit code checks the
  // exact message, and stderr carries it for the matcher.
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        auto chosen = ChooseFolderDialog("/tmp", "Open a Tavix project");
        bool right = !chosen.ok() &&
                     chosen.error().Message() == "no display is available for the folder picker";
        std::fprintf(stderr, "%s\n", chosen.ok() ? "chosen" : chosen.error().Message().c_str());
        std::_Exit(right ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "no display is available for the folder picker");
}

// With a main loop on the GTK thread, a call from a worker thread shows the dialog there.
int RunDialogScenario(const std::string& start_folder) {
  // Each failure returns its own code, from 10 to 15, so the death test's output shows which step
  // went wrong.
  if (!gtk_init_check(nullptr, nullptr)) return 10;
  struct State {
    std::string start_folder;
    std::future<Result<std::string>> picked;
    std::string seen_title;
    std::string seen_folder;
    bool responded = false;
    int polls = 0;
  } state;
  state.start_folder = start_folder;

  g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* s = static_cast<State*>(data);
        // The picker is called off the GTK thread, so its dialog has to be queued onto this main
        // loop. The quit is posted back to that loop rather than called from the worker.
        s->picked = std::async(std::launch::async, [s] {
          auto r = ChooseFolderDialog(s->start_folder, "Open a Tavix project");
          g_idle_add(+[](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
          return r;
        });
        return G_SOURCE_REMOVE;
      },
      &state);
  // Finds the dialog once it is shown and cancels it.
  g_timeout_add(
      50,
      +[](gpointer data) -> gboolean {
        auto* s = static_cast<State*>(data);
        GList* windows = gtk_window_list_toplevels();
        for (GList* it = windows; it != nullptr; it = it->next) {
          if (!GTK_IS_FILE_CHOOSER_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
          s->seen_title = gtk_window_get_title(GTK_WINDOW(it->data));
          // The chooser loads its folder asynchronously; wait for it before answering.
          gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(it->data));
          // The chooser is checked again on the next tick, up to 100 ticks (about 5 s). If it
          // still has no folder, seen_folder stays empty and return code 15 follows.
          if (folder == nullptr && ++s->polls < 100) continue;
          if (folder != nullptr) s->seen_folder = folder;
          g_free(folder);
          gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_CANCEL);
          s->responded = true;
        }
        g_list_free(windows);
        return s->responded ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      &state);
  // This watchdog ends the child with code 11 if the dialog never shows or never closes.
  g_timeout_add_seconds(20, +[](gpointer) -> gboolean { std::_Exit(11); }, nullptr);
  gtk_main();
  auto result = state.picked.get();
  if (!result.ok()) {
    std::fprintf(stderr, "error: %s\n", result.error().Message().c_str());
    return 12;
  }
  if (!result->empty()) return 13;  // a cancelled picker answers with the empty string
  if (state.seen_title != "Open a Tavix project") return 14;
  if (state.seen_folder != start_folder) {
    std::fprintf(stderr, "folder: %s\n", state.seen_folder.c_str());
    return 15;
  }
  std::fprintf(stderr, "picker cancelled\n");
  return 0;
}

TEST(ChooseFolderDialogTest, RunsOnTheToolkitThreadAndCancels) {
  // Where the death test's child runs this body again from the start (the thread-safe style), it
  // uses the parent's display: an X server of its own would outlive it and hold the pipe the
  // parent reads to its end.
  std::unique_ptr<testing::VirtualDisplay> own;
  std::string display;
  // The variable is set only in a re-executed death-test child; there the parent's display is
  // reused.
  if (const char* given = std::getenv("TAVIX_PICKER_TEST_DISPLAY")) {
    display = given;
  } else {
    own = std::make_unique<testing::VirtualDisplay>();
    display = own->display();
  }
  if (display.empty()) GTEST_SKIP() << "no virtual display (Xvfb)";
  ::setenv("TAVIX_PICKER_TEST_DISPLAY", display.c_str(), 1);
  std::unique_ptr<ScratchDir> scratch;
  std::string start;
  if (const char* given = std::getenv("TAVIX_PICKER_TEST_FOLDER")) {
    start = given;
  } else {
    scratch = std::make_unique<ScratchDir>();
    // The path is made canonical so the string compared with the chooser's folder has no symlinked
    // or relative part.
    start = std::filesystem::canonical(scratch->path()).string();
  }
  ::setenv("TAVIX_PICKER_TEST_FOLDER", start.c_str(), 1);
  EXPECT_EXIT(
      {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        std::_Exit(RunDialogScenario(start));
      },
      ::testing::ExitedWithCode(0), "picker cancelled");
  ::unsetenv("TAVIX_PICKER_TEST_DISPLAY");
  ::unsetenv("TAVIX_PICKER_TEST_FOLDER");
}

}  // namespace
}  // namespace tavix::platform
