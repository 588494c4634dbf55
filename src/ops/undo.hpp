// Undo of the newest batch that put originals into the Trash, and completion of batches a crash cut short.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "imaging/image.hpp"
#include "ops/progress.hpp"

namespace vellumo {

// The newest batch not yet undone that can be undone.
struct UndoableBatch {
    std::string id;               // names this batch's journal: another batch never has it
    std::string started;          // local time, "2025-06-01T12:00:00"
    std::uint64_t originals = 0;  // originals in the trash it would put back
};
std::optional<UndoableBatch> last_batch();

// Puts the newest undoable batch's originals back where they were and moves its results to the Trash.
// Answers the number of originals restored. A result changed since the batch is left alone with its
// original (each such file, and any original that cannot be put back, goes to hooks.on_failure with why).
Result<std::uint64_t> undo_last_batch(const BatchHooks& hooks = {});

// Completes the journals of batches whose process is gone without finishing them: an original in the trash
// whose result is missing is put back, an original still in place leaves the trash, the rest is recorded as
// done (and can be undone). Leftover temporary files in the folders they wrote are removed too. Meant for
// start-up; a journal held by a running batch is left alone.
void recover_interrupted_batches();

}  // namespace vellumo
