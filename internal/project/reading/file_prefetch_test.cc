#include "internal/project/reading/file_prefetch.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "internal/project/testing/test_tree.h"

namespace tavix::project {
namespace {

using testing::TestTree;

// Files are handed over in list order with their text and prepared work, whatever the bounds on
// what is held ahead: a byte bound smaller than one file, and skipped files, never stall the
// caller. Workers read ahead as far as the bounds allow and no further, and prepare each file
// read once. A file over the limit is opened but not read; a link is not opened.
TEST(FilePrefetcherTest, HandsOverInOrderWithinItsBounds) {
  TestTree tree;
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    paths.push_back("d/f" + std::to_string(i) + ".txt");
    tree.Write(paths.back(), "text " + std::to_string(i) + "\n");
  }
  tree.Write("big.txt", std::string(100, 'x'));
  paths.push_back("big.txt");
  tree.Symlink("d/f0.txt", "link.txt");
  paths.push_back("link.txt");
  auto root = tree.OpenRoot();
  ASSERT_TRUE(root);

  struct Bounds {
    size_t window;
    size_t held;
    // Files read ahead before anything is taken: the first ones of the list. A byte bound below
    // one file still lets each of the 4 workers start one file before the first one is held.
    size_t least_ahead;
    size_t most_ahead;
  };
  for (Bounds bounds : {Bounds{64, 1 << 20, 40, 40}, Bounds{4, 1 << 20, 4, 4},
                        Bounds{64, 5, 1, 4}, Bounds{1, 1, 1, 1}}) {
    SCOPED_TRACE("window " + std::to_string(bounds.window) + ", held " +
                 std::to_string(bounds.held));
    std::mutex mu;
    std::multiset<std::string> prepared;
    auto prepared_paths = [&] {
      std::lock_guard lock(mu);
      return prepared;
    };
    FilePrefetcher prefetcher(*root, paths, 64, bounds.window, bounds.held, 4,
                              [&](const std::string& path, std::string_view text) {
                                {
                                  std::lock_guard lock(mu);
                                  prepared.insert(path);
                                }
                                return std::make_shared<const std::string>(path + "=" +
                                                                           std::string(text));
                              });
    prefetcher.WaitUntilIdle();
    std::multiset<std::string> ahead = prepared_paths();
    EXPECT_GE(ahead.size(), bounds.least_ahead);
    EXPECT_LE(ahead.size(), bounds.most_ahead);
    for (size_t i = 0; i < ahead.size(); ++i) EXPECT_EQ(ahead.count(paths[i]), 1u) << paths[i];

    std::vector<std::string> taken;
    for (size_t i = 0; i < 40; i += (i % 7 == 3) ? 3 : 1) {  // skips some files
      PrefetchedFile file = prefetcher.Take(i);
      taken.push_back(paths[i]);
      const std::string text = "text " + std::to_string(i) + "\n";
      ASSERT_TRUE(file.opened) << i;
      EXPECT_EQ(file.data.view(), text) << i;
      EXPECT_TRUE(file.validText);
      ASSERT_NE(file.prepared, nullptr);
      EXPECT_EQ(*static_cast<const std::string*>(file.prepared.get()), paths[i] + "=" + text);
    }
    PrefetchedFile big = prefetcher.Take(40);
    EXPECT_TRUE(big.opened);
    EXPECT_EQ(big.size, 100);
    EXPECT_TRUE(big.data.empty());
    EXPECT_EQ(big.prepared, nullptr);
    EXPECT_FALSE(prefetcher.Take(41).opened);

    // Every file handed over was prepared, and no file twice; the large file and the link never.
    prefetcher.WaitUntilIdle();
    std::multiset<std::string> all = prepared_paths();
    for (const std::string& path : taken) EXPECT_EQ(all.count(path), 1u) << path;
    for (const std::string& path : all) EXPECT_EQ(all.count(path), 1u) << path;
    EXPECT_EQ(all.count("big.txt") + all.count("link.txt"), 0u);
  }
}

}  // namespace
}  // namespace tavix::project
