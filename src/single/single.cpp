#include "single/single.hpp"

#include <mutex>

namespace velunor::single {

std::atomic<bool> WAKE{false};

namespace {

// CTX: filled once, then only read.
std::atomic<bool> attached{false};
std::mutex ctx_mutex;
std::shared_ptr<Waker> ctx;

}  // namespace

void attach(std::shared_ptr<Waker> waker) {
  // Every frame calls this; after the first only the atomic is read.
  if (attached.load(std::memory_order_acquire) || !waker) return;
  std::lock_guard lock(ctx_mutex);
  if (ctx) return;
  ctx = std::move(waker);
  attached.store(true, std::memory_order_release);
}

std::shared_ptr<Waker> context() {
  std::lock_guard lock(ctx_mutex);
  return ctx;
}

}  // namespace velunor::single
