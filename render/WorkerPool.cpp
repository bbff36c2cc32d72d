#include "render/WorkerPool.h"

#include <algorithm>
#include <system_error>

CWorkerPool::~CWorkerPool() {
  {
    std::lock_guard<std::mutex> hold(mutex);
    quitting = true;
  }
  wake.notify_all();
  for (std::thread& t : threads) t.join();
}

int CWorkerPool::ClaimLocked() {
  if (!job || nextPart >= parts) return -1;
  return nextPart++;
}

void CWorkerPool::Run(int partCount, int threadCount, const std::function<void(int)>& body) {
  if (partCount <= 1 || threadCount <= 1) {
    for (int k = 0; k < partCount; ++k) body(k);
    return;
  }
  const int helpers = std::min(partCount, threadCount) - 1;
  while (static_cast<int>(threads.size()) < helpers) {
    try {
      threads.emplace_back(&CWorkerPool::Loop, this);
    } catch (const std::system_error&) {
      break;  // fewer helpers: the calling thread takes more parts
    }
  }
  {
    std::lock_guard<std::mutex> hold(mutex);
    job = &body;
    parts = partCount;
    nextPart = 0;
    finished = 0;
  }
  wake.notify_all();
  std::unique_lock<std::mutex> lock(mutex);
  for (int k = ClaimLocked(); k >= 0; k = ClaimLocked()) {
    lock.unlock();
    body(k);
    lock.lock();
    ++finished;
  }
  finishedAll.wait(lock, [this] { return finished == parts; });
  job = nullptr;
}

void CWorkerPool::Loop() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return quitting || (job && nextPart < parts); });
    if (quitting) return;
    const std::function<void(int)>* body = job;
    const int k = ClaimLocked();
    lock.unlock();
    (*body)(k);
    lock.lock();
    if (++finished == parts) finishedAll.notify_all();
  }
}
