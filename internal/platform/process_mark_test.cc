#include "internal/platform/process_mark.h"

#include <chrono>

#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/platform/child.h"
#include "internal/platform/fs.h"

namespace tavix::platform {
namespace {

using namespace std::chrono_literals;

// The mark's fields: system key, process id, start time.
std::vector<std::string> Parts(const std::string& mark) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t dot = mark.find('.'); dot != std::string::npos; dot = mark.find('.', start)) {
    parts.push_back(mark.substr(start, dot - start));
    start = dot + 1;
  }
  parts.push_back(mark.substr(start));
  return parts;
}

// A child that runs until it is killed: on Windows the tests' own helper program.
auto StartWaitingChild() {
#ifdef _WIN32
  auto self = ExecutablePath();
  EXPECT_TRUE(self.ok());
  return ChildProcess::Start(self->substr(0, self->rfind('/')) + "/tavix_platform_test_child.exe",
                             {"wait"});
#else
  return ChildProcess::Start("sleep", {"600"});
#endif
}

TEST(ProcessMarkTest, TellsARunningProcessFromOneThatIsGone) {
  const std::string self = CurrentProcessMark();
  EXPECT_LE(self.size(), 64u);
  EXPECT_EQ(self.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789."), std::string::npos);
  EXPECT_EQ(MarkedProcessState(self), MarkedProcess::kRunning) << self;

  auto child = StartWaitingChild();
  ASSERT_TRUE(child.ok()) << child.error().Message();
  auto mark = (*child)->Mark();
  ASSERT_TRUE(mark.ok()) << mark.error().Message();
  EXPECT_NE(*mark, self);
  EXPECT_EQ(MarkedProcessState(*mark), MarkedProcess::kRunning);
  ASSERT_TRUE((*child)->Send(ChildProcess::Signal::kKill).ok());
  ASSERT_TRUE((*child)->Wait(30s).ok());
  EXPECT_EQ(MarkedProcessState(*mark), MarkedProcess::kGone);
  EXPECT_FALSE((*child)->Mark().ok());

  std::vector<std::string> parts = Parts(self);
  ASSERT_EQ(parts.size(), 3u) << self;
  // Our own id with another start time: the id was reused, the marked process is gone.
  EXPECT_EQ(MarkedProcessState(Format("%s.%s.%s1", parts[0], parts[1], parts[2])),
            MarkedProcess::kGone);
  // Made on another system, boot or namespace, or not a mark at all: it may still run.
  for (const std::string& other :
       {Format("0000000000000000.%s.%s", parts[1], parts[2]), Format("%s.%s", parts[0], parts[1]),
        Format("%s.x.%s", parts[0], parts[2]), Format("%s.-1.0", parts[0]), std::string("test"),
        std::string()}) {
    EXPECT_EQ(MarkedProcessState(other), MarkedProcess::kUnknown) << other;
  }
}

}  // namespace
}  // namespace tavix::platform
