/*
 * Reads and lowers Linux per-thread niceness and ties it to a TBB arena: an observer registered on
 * the arena lowers each thread as it enters, so work passed to execute() runs at the batch
 * niceness.
 */
#include "host/worker_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vellumo::host {

pid_t current_thread_id() {
    return ::gettid();
}

int thread_niceness(pid_t tid) {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return errno == 0 ? nice : 0;  // -1 is a valid niceness: only errno tells a failure
}

int process_niceness() {
    // Read once and cached: a later change to the main thread's niceness is not seen.
    static const int base = thread_niceness(::getpid());
    return base;
}

int batch_niceness() {
    return std::min(19, process_niceness() + kBatchNiceness);
}

bool lower_this_thread(int niceness) {
    const pid_t tid = current_thread_id();
    // A thread already this nice or nicer is left as it is, so the call never tries to raise a
    // thread's priority back.
    if (thread_niceness(tid) >= niceness) return true;
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceness) == 0;
}

LoweredArena::Lowering::Lowering(tbb::task_arena& arena, int niceness)
    : tbb::task_scheduler_observer(arena), niceness_(niceness) {
    observe(true);
}

void LoweredArena::Lowering::on_scheduler_entry(bool) {
    lower_this_thread(niceness_);
}

LoweredArena::LoweredArena(int niceness) : lowering_(arena_, niceness) {}

LoweredArena::~LoweredArena() {
    lowering_.observe(false);
}

}  // namespace vellumo::host
