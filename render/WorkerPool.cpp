#include "render/WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

namespace {

// A job usually follows the last within a fraction of a millisecond (the steps of one build
// pass), and waking a sleeping thread can take that long on its own: a free thread watches for
// the next job this long before it sleeps.
constexpr auto kSpinTime = std::chrono::microseconds(300);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Watches for done() for at most kSpinTime; whether it came.
template <class Done>
bool WatchFor(const Done& done) {
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  for (int spins = 0;; ++spins) {
    if (done()) return true;
    CpuRelax();
    if ((spins & 63) == 63 && std::chrono::steady_clock::now() >= until) return false;
  }
}

}  // namespace

CWorkerPool::~CWorkerPool() {
  {
    std::lock_guard<std::mutex> hold(mutex);
    quitting = true;
    generation.fetch_add(1, std::memory_order_release);
  }
  wake.notify_all();
  for (std::thread& t : threads) t.join();
}

int CWorkerPool::ClaimLocked() {
  if (!job || nextPart >= parts) return -1;
  if (failure) {
    const int skipped = parts - nextPart;
    nextPart = parts;
    finished += skipped;
    finishedParts.fetch_add(skipped, std::memory_order_release);
    return -1;
  }
  return nextPart++;
}

void CWorkerPool::FailLocked(std::exception_ptr thrown) {
  if (!failure) failure = std::move(thrown);
}

void CWorkerPool::Run(int partCount, int threadCount, const std::function<void(int, int)>& body) {
  if (partCount <= 1 || threadCount <= 1) {
    for (int k = 0; k < partCount; ++k) body(k, 0);
    return;
  }
  const int helpers = std::min(partCount, threadCount) - 1;
  while (static_cast<int>(threads.size()) < helpers) {
    const int slot = static_cast<int>(threads.size()) + 1;
    try {
      threads.emplace_back(&CWorkerPool::Loop, this, slot);
    } catch (const std::system_error&) {
      break;  // fewer helpers: the calling thread takes more parts
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  {
    std::lock_guard<std::mutex> hold(mutex);
    job = &body;
    parts = partCount;
    nextPart = 0;
    finished = 0;
    failure = nullptr;
    finishedParts.store(0, std::memory_order_relaxed);
    jobSlots = std::min(helpers, static_cast<int>(threads.size())) + 1;
    generation.fetch_add(1, std::memory_order_release);
  }
  wake.notify_all();
  std::unique_lock<std::mutex> lock(mutex);
  for (int k = ClaimLocked(); k >= 0; k = ClaimLocked()) {
    lock.unlock();
    std::exception_ptr thrown;
    try {
      body(k, 0);
    } catch (...) {
      thrown = std::current_exception();
    }
    lock.lock();
    if (thrown) FailLocked(std::move(thrown));
    ++finished;
    finishedParts.fetch_add(1, std::memory_order_release);
  }
  // The last parts usually end within moments; a sleeping caller could take longer to wake.
  if (finished != parts) {
    lock.unlock();
    WatchFor([&] { return finishedParts.load(std::memory_order_acquire) == partCount; });
    lock.lock();
  }
  finishedAll.wait(lock, [this] { return finished == parts; });
  job = nullptr;
  // Every part has ended, so nothing of the caller's is in use any more.
  if (failure) {
    std::exception_ptr thrown = std::move(failure);
    failure = nullptr;
    lock.unlock();
    std::rethrow_exception(thrown);
  }
}

void CWorkerPool::Loop(int slot) {
  std::unique_lock<std::mutex> lock(mutex);
  auto hasWork = [&] { return job && slot < jobSlots && nextPart < parts; };
  for (;;) {
    if (quitting) return;
    if (hasWork()) {
      const std::function<void(int, int)>* body = job;
      const int k = ClaimLocked();
      if (k < 0) {
        // The job failed: the parts left were counted as finished instead.
        if (finished == parts) finishedAll.notify_all();
        continue;
      }
      lock.unlock();
      // An exception must not leave the thread (that would end the program): the job's caller
      // gets it once the job is over.
      std::exception_ptr thrown;
      try {
        (*body)(k, slot);
      } catch (...) {
        thrown = std::current_exception();
      }
      lock.lock();
      if (thrown) FailLocked(std::move(thrown));
      finishedParts.fetch_add(1, std::memory_order_release);
      if (++finished == parts) finishedAll.notify_all();
      continue;
    }
    // Nothing to do: a thread of the last job watches for the next without the lock for a
    // while, then sleeps; one left out of it sleeps at once.
    bool posted = false;
    if (slot < jobSlots) {
      const uint64_t seen = generation.load(std::memory_order_relaxed);
      lock.unlock();
      posted = WatchFor([&] { return generation.load(std::memory_order_acquire) != seen; });
      lock.lock();
    }
    if (!posted) wake.wait(lock, [&] { return quitting || hasWork(); });
  }
}
