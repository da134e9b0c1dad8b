/*
 * Pairs a plain mutex with its owner's thread id, so a re-entering thread is refused instead of
 * deadlocking on itself.
 */
#include "control/object/qelvon_lock.h"

bool QelvonInterpreterLock::acquire() {
    if (held_by_this_thread()) return false;
    mutex_.lock();
    owner_.store(std::this_thread::get_id());
    return true;
}

void QelvonInterpreterLock::release() {
    // Cleared before the unlock; afterwards it could wipe the next owner's id.
    owner_.store(std::thread::id{});
    mutex_.unlock();
}

QelvonInterpreterLock& qelvon_interpreter_lock() {
    static QelvonInterpreterLock lock;
    return lock;
}
