#pragma once
// The background task pool on which the asynchronous commands and the page's file
// operations run, one task per call.

#include <cstddef>
#include <functional>
#include <memory>

namespace orvo {

class TaskPool {
public:
    // 0 threads: one per hardware thread, at least 4 (tasks block on the network).
    explicit TaskPool(std::size_t threads = 0);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void post(std::function<void()> task);
    // Waits until every posted task has finished; no task may be posted afterwards.
    void join();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvo
