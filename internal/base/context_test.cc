/*
 * Tests Context through its public functions: cancellation reaching a child and its OnDone
 * callback, deadlines ending a context and waking WaitFor, children made from an ended parent,
 * inherited values and deadlines, dropped registrations, and cancellation from another thread.
 * Each test calls the CancelFunc it receives (or a copy of it) before the test ends, as the header
 * asks.
 */
#include "internal/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tavix {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesChildrenAndCallbacks) {
  auto [parent, cancel] = WithCancel(Context::Background());
  // The child's one-hour timeout cannot fire during the test, so only the parent's cancel can end
  // it; Err() must then report ContextCanceled, not DeadlineExceeded.
  auto [child, cancel_child] = WithTimeout(parent, 1h);
  std::atomic<int> calls{0};
  auto reg = child.OnDone([&] { ++calls; });
  EXPECT_FALSE(child.Done());
  cancel();
  EXPECT_TRUE(child.Done());
  ASSERT_TRUE(child.Err().has_value());
  EXPECT_TRUE(Is(*child.Err(), ContextCanceled()));
  EXPECT_EQ(child.Err()->Message(), "context canceled");
  EXPECT_EQ(calls.load(), 1);
  // Calling cancel again must neither run the callback a second time nor change Err().
  cancel();  // a second cancel changes nothing
  EXPECT_EQ(calls.load(), 1);
  cancel_child();
}

TEST(ContextTest, DeadlineEndsContextAndWakesWaiters) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
  // The five-second bound only guards against a hang; the 50 ms deadline should end the wait long
  // before it.
  EXPECT_TRUE(ctx.WaitFor(5s));
  ASSERT_TRUE(ctx.Err().has_value());
  EXPECT_EQ(ctx.Err()->Message(), "context deadline exceeded");
  EXPECT_TRUE(Is(*ctx.Err(), DeadlineExceeded()));
  cancel();
  // A cancel after the deadline has fired leaves the first reason in place.
  EXPECT_TRUE(Is(*ctx.Err(), DeadlineExceeded()));  // the first reason stays
}

TEST(ContextTest, ChildOfEndedParentIsBornEnded) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  // The child's parent has already ended, so the child is done as soon as it exists, and OnDone
  // runs its callback at once on this thread.
  auto [child, cancel_child] = WithCancel(parent);
  EXPECT_TRUE(child.Done());
  bool ran = false;
  auto reg = child.OnDone([&] { ran = true; });
  EXPECT_TRUE(ran);
  cancel_child();
}

TEST(ContextTest, ValuesAndDeadlinesAreInherited) {
  static const ContextKey<std::string> kKey;
  static const ContextKey<std::string> kOther;
  Context with = WithValue(Context::Background(), kKey, std::string("progress"));
  auto [child, cancel] = WithTimeout(with, 1h);
  ASSERT_NE(child.Value(kKey), nullptr);
  EXPECT_EQ(*child.Value(kKey), "progress");
  EXPECT_EQ(child.Value(kOther), nullptr);
  auto [shorter, cancel2] = WithTimeout(child, 1s);
  auto [longer, cancel3] = WithTimeout(shorter, 2h);
  // The 2h timeout is capped by the 1s deadline above it, so both contexts report the same time
  // point.
  EXPECT_EQ(longer.Deadline(), shorter.Deadline());  // a child never outlives its parent's deadline
  EXPECT_FALSE(Context::Background().Deadline().has_value());
  cancel(); cancel2(); cancel3();
}

TEST(ContextTest, RegistrationDroppedBeforeCancelNeverRuns) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  bool ran = false;
  { auto reg = ctx.OnDone([&] { ran = true; }); }
  cancel();
  EXPECT_FALSE(ran);
}

TEST(ContextTest, CancelFromAnotherThreadWakesWaiter) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The thread holds its own copy of cancel, so it does not depend on the structured binding
  // outliving the lambda.
  std::thread t([c = cancel] { std::this_thread::sleep_for(20ms); c(); });
  EXPECT_TRUE(ctx.WaitFor(10s));
  t.join();
}

}  // namespace
}  // namespace tavix
