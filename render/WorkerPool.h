#pragma once
// Threads kept for the parallel parts of a build (the marker searches, cell passes, the walk, the
// compose), so that a part costs no thread start. Between jobs they watch for the next one for a
// moment, then sleep; they end with the pool.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CWorkerPool {
 public:
  CWorkerPool() = default;
  ~CWorkerPool();
  CWorkerPool(const CWorkerPool&) = delete;
  CWorkerPool& operator=(const CWorkerPool&) = delete;

  // Runs body(k, slot) for k = 0 ... parts - 1 on the calling thread (slot 0) and at most
  // threads - 1 of the pool's threads (slots 1 ... threads - 1, started on first need); returns
  // when every part has ended. A slot is one thread's for the whole job, so parts may use state
  // kept per slot. Parts are taken in order by whichever thread is free, so more parts than
  // threads let the others make up for a thread that starts late. One job at a time: the pool is
  // used by one thread, the build thread.
  // A part that throws (std::bad_alloc, say) ends the job early: parts not yet taken are left
  // out, the others run to their end, and then the first exception is thrown again on the
  // calling thread, so that it reaches the caller's handler instead of ending the program.
  void Run(int parts, int threads, const std::function<void(int part, int slot)>& body);
  void Run(int parts, int threads, const std::function<void(int)>& body) {
    Run(parts, threads, [&body](int k, int) { body(k); });
  }
  void Run(int parts, const std::function<void(int)>& body) { Run(parts, parts, body); }
  int ThreadCount() const { return static_cast<int>(threads.size()); }

 private:
  void Loop(int slot);
  // Claims the next part of the job under the lock; -1 when none is left (or the job failed:
  // the rest then count as finished without running).
  int ClaimLocked();
  // Keeps the first exception of the job, under the lock.
  void FailLocked(std::exception_ptr thrown);

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable finishedAll;
  std::vector<std::thread> threads;
  const std::function<void(int, int)>* job = nullptr;
  int parts = 0;
  int nextPart = 0;
  int finished = 0;
  int jobSlots = 0;  // of the current job, the calling thread's included
  bool quitting = false;
  std::exception_ptr failure;  // the first a part of the current job threw
  // Bumped whenever a job is posted (and at the end), for threads that watch instead of sleeping.
  std::atomic<uint64_t> generation{0};
  // Parts of the current job that have ended (finished, for a caller that watches).
  std::atomic<int> finishedParts{0};
};
