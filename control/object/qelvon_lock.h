// The interpreter lock: one process-wide lock around every interpreter run of
// a control (find run, drawing runs, copies, printed pages), because the
// interpreter's state is process-wide. Another thread waits for it without a
// time limit; the thread that holds it (a paint or a callback reached during
// a run) is answered "busy" at once and never enters the interpreter.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

class QelvonInterpreterLock {
public:
    // False ("busy") when the calling thread holds the lock already;
    // otherwise waits for it and answers true.
    bool acquire();
    void release();
    bool held_by_this_thread() const { return owner_.load() == std::this_thread::get_id(); }

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

// The one lock of the process.
QelvonInterpreterLock& qelvon_interpreter_lock();

// Takes the lock for one run and releases it on every way out of the scope.
// A run goes on only when busy() is false.
class QelvonRunGuard {
public:
    QelvonRunGuard() : held_(qelvon_interpreter_lock().acquire()) {}
    ~QelvonRunGuard() {
        if (held_) qelvon_interpreter_lock().release();
    }
    QelvonRunGuard(const QelvonRunGuard&) = delete;
    QelvonRunGuard& operator=(const QelvonRunGuard&) = delete;
    bool busy() const { return !held_; }

private:
    bool held_;
};
