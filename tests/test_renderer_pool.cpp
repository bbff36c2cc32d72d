// The renderer's worker pool: every part of a job runs exactly once, the calling thread takes
// part in it, and the pool is reused across jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "render/WorkerPool.h"

namespace {

// Each part index has its own counter, so a skipped part shows as 0 and a repeated one as 2. With
// 0 parts the vector is empty and the job must not be called at all.
TEST(WorkerPool, EveryPartRunsOnceForAnyPartCount) {
  CWorkerPool pool;
  for (int parts : {0, 1, 2, 3, 8, 17, 64}) {
    // Atomics can be neither copied nor moved, so the vector is made at its final size; the
    // counters start at zero.
    std::vector<std::atomic<int>> runs(static_cast<size_t>(parts));
    pool.Run(parts, [&](int k) { runs[static_cast<size_t>(k)].fetch_add(1); });
    for (int k = 0; k < parts; ++k) EXPECT_EQ(runs[static_cast<size_t>(k)].load(), 1) << parts;
  }
}

TEST(WorkerPool, OnePartRunsOnTheCallingThreadWithoutStartingThreads) {
  CWorkerPool pool;
  std::thread::id ran;
  pool.Run(1, [&](int) { ran = std::this_thread::get_id(); });
  // A plain id is enough here: the single part runs on this thread, inside Run.
  EXPECT_EQ(ran, std::this_thread::get_id());
  EXPECT_EQ(pool.ThreadCount(), 0);
}

TEST(WorkerPool, ThreadsAreKeptAndNeverExceedThePartsLessOne) {
  CWorkerPool pool;
  pool.Run(4, [](int) {});
  // The calling thread takes a share, so four parts need at most three helpers. The bound is not
  // an equality because the pool may hold fewer.
  EXPECT_LE(pool.ThreadCount(), 3);
  const int kept = pool.ThreadCount();
  for (int round = 0; round < 50; ++round) pool.Run(4, [](int) {});
  EXPECT_EQ(pool.ThreadCount(), kept);
}

TEST(WorkerPool, MorePartsThanThreadsRunOnceEachOnAtMostThatManyThreads) {
  struct Case {
    int parts, threads;
  };
  // {5, 1} leaves the work to the caller alone, and {3, 10} offers more threads than there are
  // parts.
  const Case cases[] = {{16, 2}, {32, 8}, {5, 1}, {7, 3}, {3, 10}};
  for (const Case& c : cases) {
    CWorkerPool pool;
    std::vector<std::atomic<int>> runs(static_cast<size_t>(c.parts));
    pool.Run(c.parts, c.threads, [&](int k) { runs[static_cast<size_t>(k)].fetch_add(1); });
    for (int k = 0; k < c.parts; ++k)
      EXPECT_EQ(runs[static_cast<size_t>(k)].load(), 1) << c.parts << " " << c.threads;
    // The caller counts as one thread: {16, 2} allows 1 pool thread, {3, 10} allows 3 - 1 = 2 and
    // {5, 1} allows 0.
    EXPECT_LE(pool.ThreadCount(), std::max(std::min(c.parts, c.threads) - 1, 0));
  }
}

TEST(WorkerPool, RunReturnsOnlyWhenEveryPartHasEnded) {
  CWorkerPool pool;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ended{0};
    pool.Run(6, [&](int) {
      // The volatile loop cannot be optimised away, so a Run that came back early would find fewer
      // than six parts ended.
      volatile double x = 0;
      for (int i = 0; i < 10000; ++i) x = x + i;
      ended.fetch_add(1);
    });
    EXPECT_EQ(ended.load(), 6);
  }
}

TEST(WorkerPool, PartsSeeTheCallersWritesAndTheCallerSeesTheirs) {
  CWorkerPool pool;
  std::vector<int> input(1000);
  for (int i = 0; i < 1000; ++i) input[static_cast<size_t>(i)] = i;
  std::vector<long> sums(8, 0);
  // Neither vector is atomic: the sums are right because Run orders the caller's writes before the
  // parts and theirs before its return. Part k alone writes sums[k] and takes k, k + 8 and so on,
  // so part 7 ends at 999.
  pool.Run(8, [&](int k) {
    for (int i = k; i < 1000; i += 8) sums[static_cast<size_t>(k)] += input[static_cast<size_t>(i)];
  });
  long total = 0;
  for (long s : sums) total += s;
  EXPECT_EQ(total, 999L * 1000 / 2);
}

}  // namespace

namespace {

// A slot is one thread's for the whole job, the caller's is 0, and a job for fewer threads than
// the pool holds runs on no more than it asked for.
TEST(WorkerPoolSlots, EachSlotIsOneThreadsAndWithinTheThreadsAsked) {
  CWorkerPool pool;
  pool.Run(8, 8, [](int) {});  // the pool now holds up to seven threads
  struct Case {
    int parts, threads;
  };
  const Case cases[] = {{64, 2}, {64, 8}, {5, 3}, {40, 5}, {3, 8}};
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> busy(8);
    std::vector<std::thread::id> owner(8);
    std::vector<std::atomic<int>> runs(static_cast<size_t>(c.parts));
    std::atomic<bool> shared{false};
    std::atomic<bool> outside{false};
    std::atomic<bool> callerElsewhere{false};
    std::mutex ownersMutex;
    std::set<std::thread::id> threadsSeen;
    const std::thread::id caller = std::this_thread::get_id();
    pool.Run(c.parts, c.threads, [&](int k, int slot) {
      // Valid slots run from 0 to min(parts, threads) - 1, so {3, 8} allows 0 to 2. Leaving here
      // keeps a bad slot from indexing the eight-place vectors below.
      if (slot < 0 || slot >= std::min(c.parts, c.threads)) {
        outside = true;
        return;
      }
      // A count that was not zero means another part is inside this slot right now; the fetch_sub
      // at the end of the part frees it.
      if (busy[static_cast<size_t>(slot)].fetch_add(1) != 0) shared = true;
      {
        std::lock_guard<std::mutex> hold(ownersMutex);
        threadsSeen.insert(std::this_thread::get_id());
        // A default id stands for no thread, so the first part in a slot claims it and later parts
        // must come from the same thread.
        if (owner[static_cast<size_t>(slot)] == std::thread::id())
          owner[static_cast<size_t>(slot)] = std::this_thread::get_id();
        else if (owner[static_cast<size_t>(slot)] != std::this_thread::get_id())
          shared = true;
        // Checked both ways: slot 0 on another thread fails, and so does the caller in another
        // slot.
        if ((slot == 0) != (std::this_thread::get_id() == caller)) callerElsewhere = true;
      }
      volatile double x = 0;
      for (int i = 0; i < 2000; ++i) x = x + i;
      runs[static_cast<size_t>(k)].fetch_add(1);
      busy[static_cast<size_t>(slot)].fetch_sub(1);
    });
    EXPECT_FALSE(outside) << c.parts << " " << c.threads;
    EXPECT_FALSE(shared) << c.parts << " " << c.threads;
    EXPECT_FALSE(callerElsewhere) << c.parts << " " << c.threads;
    EXPECT_LE(static_cast<int>(threadsSeen.size()), c.threads);
    for (int k = 0; k < c.parts; ++k) EXPECT_EQ(runs[static_cast<size_t>(k)].load(), 1);
  }
}

}  // namespace
