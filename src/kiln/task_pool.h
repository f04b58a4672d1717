#pragma once
// TaskPool: the asynchronous runtime of the shell, a small pool of worker threads running
// detached tasks in submission order. Tasks may block for the life of the process (the
// single-instance listener does); the pool therefore starts one more worker whenever every worker
// is busy (up to 16), so a blocked task never starves the others. Workers are detached at
// destruction: tasks end with the process, as background work of this program is never joined.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velto::kiln {

class TaskPool {
public:
    explicit TaskPool(std::size_t initial_workers = 2);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Any thread. An exception escaping a task is swallowed: background work never ends the
    // program.
    void spawn(std::function<void()> task);

private:
    struct Shared;
    void start_worker();
    std::shared_ptr<Shared> m_shared;
};

} // namespace velto::kiln
