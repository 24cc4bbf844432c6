#include "internal/project/reading/file_prefetch.h"

#include <gtest/gtest.h>

#include <atomic>

#include "internal/project/testing/test_tree.h"

namespace tavix::project {
namespace {

using testing::TestTree;

// Files are handed over in list order with their text and prepared work, whatever the bounds on
// what is held ahead: a byte bound smaller than one file, and skipped files, never stall the
// caller. A file over the limit is opened but not read; a link is not opened.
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
  };
  for (Bounds bounds : {Bounds{64, 1 << 20}, Bounds{4, 1 << 20}, Bounds{64, 5}, Bounds{1, 1}}) {
    std::atomic<int> prepared{0};
    FilePrefetcher prefetcher(*root, paths, 64, bounds.window, bounds.held, 4,
                              [&](const std::string& path, std::string_view text) {
                                ++prepared;
                                return std::make_shared<const std::string>(path + "=" +
                                                                           std::string(text));
                              });
    for (size_t i = 0; i < 40; i += (i % 7 == 3) ? 3 : 1) {  // skips some files
      PrefetchedFile file = prefetcher.Take(i);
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
    EXPECT_GE(prepared.load(), 29);  // every file taken; those skipped may not have been read
  }
}

// Buffers handed back serve later files: each file still shows exactly its own bytes, whether it
// is shorter or longer than what a reused buffer held before, and an empty file shows none.
TEST(FilePrefetcherTest, RecycledBuffersHoldOnlyTheirNewFile) {
  TestTree tree;
  std::vector<std::string> paths, texts;
  for (int i = 0; i < 24; ++i) {
    const size_t size = i % 5 == 4 ? 0 : (i % 3 == 0 ? 9000 : 3000) - 97 * static_cast<size_t>(i);
    paths.push_back("f" + std::to_string(i) + ".txt");
    texts.push_back(std::string(size, static_cast<char>('a' + i)));
    tree.Write(paths.back(), texts.back());
  }
  auto root = tree.OpenRoot();
  ASSERT_TRUE(root);
  FilePrefetcher prefetcher(*root, paths, 64 << 10, 2, 1 << 20, 1);
  for (size_t i = 0; i < paths.size(); ++i) {
    PrefetchedFile file = prefetcher.Take(i);
    ASSERT_TRUE(file.opened) << i;
    EXPECT_EQ(file.data.view(), texts[i]) << i;
    prefetcher.Recycle(std::move(file.data));
  }
}

}  // namespace
}  // namespace tavix::project
