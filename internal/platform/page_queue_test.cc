/*
 * Tests PageQueue against SlowPage, a fake page that records each requested drain and each script
 * and runs them only when the test calls Catch. The test thread plays the window's thread, since
 * the queue is made there and its Event never waits. The tests cover joining waiting pieces of one
 * text, slowing an emitter on another thread to the page's pace, and Close ending a wait and
 * dropping queued work.
 */
#include "internal/platform/page_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace tavix::platform {
namespace {

// A page that runs scripts only when the test lets it, on the test's thread (the window's).
struct SlowPage {
  std::mutex mu;
  std::vector<std::function<void()>> drains;
  std::vector<std::pair<std::string, std::function<void()>>> running;
  std::vector<std::string> ran;

  // Only "generation:delta" may be joined; running a script just records it with its done
  // callback, and scheduling records the drain.
  std::shared_ptr<PageQueue> Queue(size_t max_bytes) {
    return std::make_shared<PageQueue>(
        max_bytes, std::vector<std::string>{"generation:delta"},
        [this](const std::string& script, std::function<void()> done) {
          std::lock_guard lock(mu);
          running.emplace_back(script, std::move(done));
        },
        [this](std::function<void()> drain) {
          std::lock_guard lock(mu);
          drains.push_back(std::move(drain));
        });
  }

  // Hands the queued scripts to the page, then lets the page run them.
  void Catch() {
    // Both lists are swapped out under the lock and worked through outside it, because a drain
    // calls back into run, which takes mu again.
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mu);
      due.swap(drains);
    }
    for (auto& drain : due) drain();
    std::vector<std::pair<std::string, std::function<void()>>> scripts;
    {
      std::lock_guard lock(mu);
      scripts.swap(running);
    }
    for (auto& [script, done] : scripts) {
      ran.push_back(script);
      done();
    }
  }
};

std::string Delta(const std::string& id, const std::string& text) {
  return PageQueue::EmitScript("generation:delta", Json::array({id, text}));
}

TEST(PageQueueTest, JoinsWaitingPiecesOfOneTextInOrder) {
  SlowPage page;
  auto queue = page.Queue(1 << 20);
  // "Hel" and "lo" join (same name and key "1"); key "2" starts a new entry; the two
  // "generation:queue" events stay apart because that name is not joinable; " there" and "!" start
  // new entries because the entry before each is not a delta for "1".
  queue->Event("generation:delta", Json::array({"1", "Hel"}));
  queue->Event("generation:delta", Json::array({"1", "lo"}));
  queue->Event("generation:delta", Json::array({"2", "other"}));
  queue->Event("generation:queue", Json::array({"1", "Queued"}));
  queue->Event("generation:queue", Json::array({"1", "Running"}));
  queue->Event("generation:delta", Json::array({"1", " there"}));
  queue->Script("window.__tavixSettle(7,true,null);");
  queue->Event("generation:delta", Json::array({"1", "!"}));
  page.Catch();
  EXPECT_EQ(page.ran, (std::vector<std::string>{
                          Delta("1", "Hello"), Delta("2", "other"),
                          PageQueue::EmitScript("generation:queue", Json::array({"1", "Queued"})),
                          PageQueue::EmitScript("generation:queue", Json::array({"1", "Running"})),
                          Delta("1", " there"), "window.__tavixSettle(7,true,null);",
                          Delta("1", "!")}));
  // Every done callback has been called, so all counted bytes have been released.
  EXPECT_EQ(queue->PendingBytes(), 0u);
  // Once handed over, a piece is never joined with what follows.
  queue->Event("generation:delta", Json::array({"1", "a"}));
  page.Catch();
  queue->Event("generation:delta", Json::array({"1", "b"}));
  page.Catch();
  EXPECT_EQ(page.ran.back(), Delta("1", "b"));
}

TEST(PageQueueTest, AnEmitterWaitsForAPageThatFallsBehind) {
  SlowPage page;
  const size_t bound = 64 * 1024;
  auto queue = page.Queue(bound);
  const std::string piece(4096, 'x');
  // 200 × 4096 = 819200 bytes against a bound of 65536.
  const int pieces = 200;  // 800 KiB, far past the bound
  std::atomic<int> emitted{0};
  auto emitter = std::async(std::launch::async, [&] {
    for (int i = 0; i < pieces; ++i) {
      queue->Event("generation:delta", Json::array({"1", piece}));
      ++emitted;
    }
  });
  // The emitter runs only as far as the page catches up: never more than the bound plus one
  // piece is waiting or running, and all of it arrives, in order.
  std::string text;
  while (emitted < pieces) {
    // An emitter waits until bytes_ is at most the bound and then adds one piece, so at most bound
    // + 4096 can be counted.
    EXPECT_LE(queue->PendingBytes(), bound + piece.size());
    page.Catch();
    std::this_thread::yield();
  }
  emitter.get();
  page.Catch();
  for (const std::string& script : page.ran) {
    // Takes the text between the first comma and the closing ");", which is the args array; the
    // event name holds no comma.
    auto args = ParseJson(script.substr(script.find(',') + 1, script.size() - script.find(',') - 3));
    ASSERT_TRUE(args.ok()) << script.substr(0, 80);
    text += (*args)[1].get<std::string>();
  }
  EXPECT_EQ(text.size(), piece.size() * pieces);
  EXPECT_EQ(queue->PendingBytes(), 0u);
}

TEST(PageQueueTest, ClosingEndsTheWaitAndDropsTheRest) {
  SlowPage page;
  auto queue = page.Queue(1024);
  // 2048 bytes already pass the 1024 bound, so the Event below, on another thread, waits on room_.
  queue->Event("generation:delta", Json::array({"1", std::string(2048, 'x')}));
  auto waiting = std::async(std::launch::async, [&] {
    queue->Event("generation:delta", Json::array({"1", "more"}));
  });
  // Close wakes the waiter, which then sees closed_ and returns without queuing anything.
  queue->Close();
  waiting.get();
  page.Catch();
  EXPECT_TRUE(page.ran.empty());
  // After Close, Script returns before queuing or scheduling, so nothing runs.
  queue->Script("window.__tavixSettle(1,true,null);");
  page.Catch();
  EXPECT_TRUE(page.ran.empty());
}

}  // namespace
}  // namespace tavix::platform
