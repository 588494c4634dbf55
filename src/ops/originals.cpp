/*
 * Carries out each task's handling of originals in two phases around the write. prepare() checks
 * permissions and reserves places in the trash. complete() moves the left-behind source after the
 * write, or takes the task back. Each reservation and withdrawal is appended to the batch journal,
 * which is created on first need under the keeper's mutex. finish() marks the journal finished and
 * prunes older ones.
 */
#include "ops/originals.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "imaging/io.hpp"
#include "imaging/paths.hpp"

namespace vellumo {
namespace {

bool lexists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Moving a file out of its folder needs that folder to be writable, and the file itself: a file the user
// protected is not taken away.
Status check_movable(const std::string& path) {
    if (auto w = check_writable(path); !w) return w;
    const std::string folder = path_parent(path).value_or(".");
    if (::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0) return fail(os_error_text(errno));
    return {};
}

}  // namespace

JournalFile* OriginalsKeeper::journal() {
    std::lock_guard lock(mutex_);
    // Creation is tried only once: after a failure every call returns null, and the batch goes on
    // without a journal.
    if (!journal_tried_) {
        journal_tried_ = true;
        journal_ = JournalFile::create();
    }
    return journal_.get();
}

Result<TrashEntry> OriginalsKeeper::reserve(std::size_t task, const std::string& dest,
                                            const std::string& original) {
    auto e = reserve_in_trash(original);
    if (!e) return e;
    // The line is appended only after the reservation succeeded, so a failed reservation leaves no
    // journal entry.
    if (JournalFile* j = journal())
        j->append({{"task", task},
                   {"dest", dest},
                   {"trashed", {{"original", e->original}, {"file", e->file}, {"info", e->info}}}});
    return e;
}

void OriginalsKeeper::withdraw(std::size_t task, const std::optional<TrashEntry>& e) {
    if (!e) return;
    withdraw_from_trash(*e);
    // "withdrawn" is journaled only when the entry's info file is gone; otherwise the journal
    // keeps naming the entry.
    if (JournalFile* j = journal(); j && !lexists(e->info))
        j->append({{"task", task}, {"withdrawn", e->file}});
}

Result<OriginalsKeeper::Prepared> OriginalsKeeper::prepare(std::size_t task, const Destination& d,
                                                           const std::string& source) {
    // When originals are kept, nothing is replaced or moved, so nothing is checked or reserved.
    if (rule_.keep_original) return Prepared{};
    // lstat makes anything at the destination count, even a dangling symbolic link.
    const bool replaces = d.existing == Existing::Replace && lexists(d.path);
    if (replaces)
        if (auto w = check_writable(d.path); !w) return std::unexpected(w.error());
    // Without the Trash, only the writability check applies, and the write then overwrites.
    if (!rule_.trash) return Prepared{};
    // A result written over its own source leaves nothing behind: the replaced entry already
    // covers it.
    const bool leaves = d.path != source && lexists(source);
    if (leaves)
        if (auto m = check_movable(source); !m) return std::unexpected(m.error());

    Prepared p;
    // The replaced file is copied into the trash before the write. If the copy fails, its
    // reservation is withdrawn.
    if (replaces) {
        auto e = reserve(task, d.path, d.path);
        if (!e) return std::unexpected(e.error());
        p.replaced = *e;
        if (auto kept = keep_copy_in_trash(*e); !kept) {
            withdraw(task, p.replaced);
            return std::unexpected(kept.error());
        }
    }
    if (leaves) {
        auto e = reserve(task, d.path, source);
        if (!e) {
            // Undoes the replaced file's reservation, so a failed prepare leaves nothing reserved.
            withdraw(task, p.replaced);
            return std::unexpected(e.error());
        }
        p.left = *e;
    }
    return p;
}

Result<std::string> OriginalsKeeper::complete(std::size_t task, const Prepared& p,
                                              Result<std::string> written) {
    if (!written) {
        // withdraw() ignores empty entries, so both calls are made without checks.
        withdraw(task, p.replaced);
        withdraw(task, p.left);
        return written;
    }
    if (p.left) {
        if (auto moved = move_to_trash(*p.left); !moved) {
            // The task is taken back whole: the file it replaced returns, or its new file goes.
            if (!p.replaced)
                ::unlink(written->c_str());
            else if (restore_from_trash(*p.replaced, true))
                if (JournalFile* j = journal()) j->append({{"task", task}, {"withdrawn", p.replaced->file}});
            withdraw(task, p.left);
            return std::unexpected(moved.error());
        }
    }
    // Only tasks that touched the trash record their result, with its size and modification time
    // as they are now.
    if (p.replaced || p.left)
        if (JournalFile* j = journal()) j->wrote(task, *written);
    return written;
}

void OriginalsKeeper::finish() {
    std::lock_guard lock(mutex_);
    // A command that never needed a journal has none to finish or prune.
    if (!journal_) return;
    journal_->close_with("finished");
    journal_.reset();
    prune_journals();
}

}  // namespace vellumo
