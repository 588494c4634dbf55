// Lowered scheduling priority for batch work, so the window keeps painting and answering while every core
// is busy with a batch.
//
// Linux keeps a niceness per thread: a thread that raises its own is never allowed back (without the
// CAP_SYS_NICE capability or an RLIMIT_NICE above 0, which desktops do not grant), so lowering is for
// good. TBB's worker threads are shared by every arena of the process: a worker lowered while it helped a
// batch stays lowered when it later helps another arena. The interactive lane therefore runs its own work
// without the pool's workers while a batch runs (see CommandRunner).
#pragma once

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include <sys/types.h>

namespace vellumo::host {

// How much nicer than the process the threads that carry out a batch run (niceness: 0 is the default, 19 the
// lowest). Counted from the process's own, so a program started under `nice` keeps the same gap.
inline constexpr int kBatchNiceness = 10;

// The calling thread's kernel id (what getpriority/setpriority take).
pid_t current_thread_id();
// The niceness of a thread of this process; 0 when it cannot be read.
int thread_niceness(pid_t tid);
// The process's niceness (its main thread's) when first asked.
int process_niceness();
// The niceness of a batch's threads: kBatchNiceness above process_niceness(), at most 19.
int batch_niceness();
// Lowers the calling thread to `niceness` unless it is that low already; false when the system refused.
bool lower_this_thread(int niceness);

// A task arena of the whole pool's width whose threads (the one that calls execute() and each worker that
// joins) run at `niceness` from the moment they enter it.
class LoweredArena {
  public:
    explicit LoweredArena(int niceness = batch_niceness());
    ~LoweredArena();
    LoweredArena(const LoweredArena&) = delete;
    LoweredArena& operator=(const LoweredArena&) = delete;

    template <class F>
    void execute(F&& f) {
        arena_.execute(std::forward<F>(f));
    }

  private:
    class Lowering final : public tbb::task_scheduler_observer {
      public:
        Lowering(tbb::task_arena& arena, int niceness);
        void on_scheduler_entry(bool is_worker) override;

      private:
        int niceness_;
    };
    tbb::task_arena arena_;
    Lowering lowering_;  // after arena_: it stops observing before the arena goes
};

}  // namespace vellumo::host
