#include "kiln/task_pool.h"

#include "base/log.h"

#include <thread>

namespace velto::kiln {

namespace {
// Enough for the few tasks that hold a worker for the life of the process plus ordinary work; a
// burst beyond it queues instead of creating threads without bound.
constexpr std::size_t max_workers = 16;
} // namespace

// Shared with the workers, so that a worker outliving the pool (it is detached) never touches a
// destroyed object.
struct TaskPool::Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
    std::size_t workers = 0;
    std::size_t idle = 0;
    bool stopping = false;
};

TaskPool::TaskPool(std::size_t initial_workers) : m_shared(std::make_shared<Shared>()) {
    std::lock_guard lock(m_shared->mutex);
    for (std::size_t i = 0; i < initial_workers; ++i)
        start_worker();
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
    }
    m_shared->ready.notify_all();
}

// Called with the mutex held.
void TaskPool::start_worker() {
    ++m_shared->workers;
    ++m_shared->idle;
    std::thread([shared = m_shared] {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->ready.wait(lock, [&] { return shared->stopping || !shared->tasks.empty(); });
            if (shared->tasks.empty())
                break; // stopping, nothing left
            auto task = std::move(shared->tasks.front());
            shared->tasks.pop_front();
            --shared->idle;
            lock.unlock();
            try {
                task();
            } catch (...) {
                log::debug_caught("kiln", "a task on the worker pool");
            }
            task = nullptr; // destroy captured state outside the lock
            lock.lock();
            ++shared->idle;
        }
        --shared->idle;
        --shared->workers;
    }).detach();
}

void TaskPool::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->tasks.push_back(std::move(task));
        if (m_shared->idle < m_shared->tasks.size() && m_shared->workers < max_workers &&
            !m_shared->stopping)
            start_worker();
    }
    m_shared->ready.notify_one();
}

} // namespace velto::kiln
