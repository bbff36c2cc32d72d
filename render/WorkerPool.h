#pragma once
// Threads kept for the parallel parts of a build (cell passes, the walk, the compose), so that a
// part costs no thread start. They sleep between jobs and end with the pool.
#include <condition_variable>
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

  // Runs body(k) for k = 0 ... parts - 1 on the calling thread and at most threads - 1 of the
  // pool's threads (started on first need); returns when every part has ended. Parts are taken
  // in order by whichever thread is free, so more parts than threads let the others make up for
  // a thread that starts late. One job at a time: the pool is used by one thread, the build
  // thread.
  void Run(int parts, int threads, const std::function<void(int)>& body);
  void Run(int parts, const std::function<void(int)>& body) { Run(parts, parts, body); }
  int ThreadCount() const { return static_cast<int>(threads.size()); }

 private:
  void Loop();
  // Claims the next part of the job under the lock; -1 when none is left.
  int ClaimLocked();

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable finishedAll;
  std::vector<std::thread> threads;
  const std::function<void(int)>* job = nullptr;
  int parts = 0;
  int nextPart = 0;
  int finished = 0;
  bool quitting = false;
};
