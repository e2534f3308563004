#include "base/task_pool.h"

#include <algorithm>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace orvo {

struct TaskPool::Impl {
    explicit Impl(std::size_t threads) : pool(threads) {}
    asio::thread_pool pool;
};

namespace {

std::size_t thread_count(std::size_t requested) {
    if (requested) return requested;
    // Tasks block on the network and on the state lock, so keep a few even on small machines.
    return std::max<std::size_t>(std::thread::hardware_concurrency(), 4);
}

}  // namespace

TaskPool::TaskPool(std::size_t threads) : impl_(std::make_unique<Impl>(thread_count(threads))) {}

TaskPool::~TaskPool() { impl_->pool.join(); }

void TaskPool::post(std::function<void()> task) { asio::post(impl_->pool, std::move(task)); }

void TaskPool::join() { impl_->pool.join(); }

}  // namespace orvo
