/*
 * Checks that work split over kept threads visits each item exactly once under repeated, nested,
 * concurrent and failing calls, and after a fork. `marks` is the shared probe: it counts the
 * visits to each item, so a vector of ones proves a call complete, and it runs again after a
 * failure or a fork. The run-start test stands apart and compares one fixed answer across thread
 * counts.
 */
#include "vesmira/core/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace vesmira::core;

namespace {

// Each item of [0, n) written by the chunk that covers it, over `threads` threads.
std::vector<int> marks(std::size_t n, unsigned threads) {
  std::vector<int> mark(n, 0);
  parallel_for(n, threads, [&](std::size_t begin, std::size_t end) {
    // Adding instead of setting tells an item covered twice (2) from one skipped (0); the plain
    // ints need no lock as long as chunks do not overlap.
    for (std::size_t i = begin; i < end; ++i) mark[i] += 1;
  });
  return mark;
}

}  // namespace

TEST(Parallel, CallsOneAfterAnotherCoverEveryItemOnce) {
  // The kept threads serve call after call, of growing and shrinking thread counts.
  for (const unsigned threads : {4u, 1u, 9u, 2u, 9u})
    for (int call = 0; call < 50; ++call) ASSERT_EQ(marks(1'000, threads), std::vector<int>(1'000, 1)) << threads;
}

TEST(Parallel, CallsFromInsideAWorkerAndFromOtherThreadsRunOnThreadsOfTheirOwn) {
  std::atomic<long> total{0};
  parallel_tasks(6, 3, [&](std::size_t, std::size_t task) {
    const auto inner = marks(100 + task, 4);
    total += std::accumulate(inner.begin(), inner.end(), 0L);
  });
  // Tasks 0 to 5 mark 100 to 105 items, so the ones add up to 600 + 15.
  EXPECT_EQ(total.load(), 6 * 100 + 15);

  std::vector<std::thread> callers;
  std::atomic<int> right{0};
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int call = 0; call < 20; ++call) right += marks(5'000, 5) == std::vector<int>(5'000, 1);
    });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(right.load(), 80);
}

TEST(Parallel, AWorkersFailureReachesTheCallerAndThePoolServesTheNextCall) {
  EXPECT_THROW(parallel_for(1'000, 4,
                            [](std::size_t begin, std::size_t) {
                              if (begin > 0) throw std::runtime_error("chunk failed");
                            }),
               std::runtime_error);
  EXPECT_EQ(marks(1'000, 4), std::vector<int>(1'000, 1));
}

TEST(Parallel, RunStartsOfOrderedKeysIncludingKeysWithoutItems) {
  // Keys 0..5 over 1,000 items: key 1 and the last key have no items.
  std::vector<int> key(1'000);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = i < 300 ? 0 : i < 301 ? 2 : i < 700 ? 3 : 4;
  // Key k holds the items [want[k], want[k + 1]), so six keys need seven entries: key 2 is item
  // 300 alone, and a key without items repeats its bound.
  const std::vector<std::size_t> want = {0, 300, 300, 301, 700, 1'000, 1'000};
  for (const unsigned threads : {1u, 3u, 8u})
    EXPECT_EQ(run_starts(key.size(), 6, [&](std::size_t i) { return key[i]; }, threads), want) << threads;
  EXPECT_EQ(run_starts(0, 2, [](std::size_t) { return 0; }, 4), (std::vector<std::size_t>{0, 0, 0}));
}

#ifdef __linux__
TEST(Parallel, AForkedChildStartsThreadsOfItsOwn) {
  ASSERT_EQ(marks(1'000, 4), std::vector<int>(1'000, 1));  // the parent's pool is running
  // fork copies only the calling thread, so the child has the pool's memory but none of its
  // workers.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);  // a child left waiting for its parent's threads ends here
    // The verdict travels as the exit status; `_exit` skips the exit handlers copied from the
    // parent.
    _exit(marks(1'000, 4) == std::vector<int>(1'000, 1) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by the alarm did not exit normally and fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif
