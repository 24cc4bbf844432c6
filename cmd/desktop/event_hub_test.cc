#include "cmd/desktop/event_hub.h"

#include <gtest/gtest.h>

namespace tavix::desktop {
namespace {

// Events are numbered in the order they are published, and every reader sees the numbers the
// hub gave them, so a page can tell whether it has seen the events before a call's answer.
TEST(EventHubTest, NumbersEventsInPublishingOrder) {
  EventHub hub;
  EXPECT_EQ(hub.Published(), 0u);
  hub.Publish("before anyone listened");
  auto first = hub.Subscribe();
  hub.Publish("a");
  auto second = hub.Subscribe();
  hub.Publish("b");
  EXPECT_EQ(hub.Published(), 3u);

  EventHub::Event event;
  ASSERT_TRUE(first->Next(event, 0));
  EXPECT_EQ(event.id, 2u);
  EXPECT_EQ(event.data, "a");
  ASSERT_TRUE(first->Next(event, 0));
  EXPECT_EQ(event.id, 3u);
  ASSERT_TRUE(second->Next(event, 0));
  EXPECT_EQ(event.id, 3u);
  EXPECT_EQ(event.data, "b");
  // Nothing more: a quiet stream gives an empty event and goes on.
  ASSERT_TRUE(second->Next(event, 0));
  EXPECT_TRUE(event.data.empty());
  hub.Close();
  EXPECT_FALSE(second->Next(event, 0));
}

}  // namespace
}  // namespace tavix::desktop
