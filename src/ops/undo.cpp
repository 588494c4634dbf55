#include "ops/undo.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "imaging/io.hpp"
#include "imaging/paths.hpp"
#include "ops/journal.hpp"
#include "ops/trash.hpp"

namespace vellumo {
namespace {

constexpr std::string_view kNothingToUndo = "There is no batch to undo";
constexpr std::string_view kChanged = "Changed since the batch: its original stays in the Trash";

bool lexists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

bool unchanged(const std::string& path, const JournalTask& t) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const std::int64_t mtime = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    return static_cast<std::uint64_t>(st.st_size) == t.size && mtime == t.mtime_ns;
}

std::uint64_t originals_in(const JournalRecord& r) {
    std::uint64_t n = 0;
    for (const auto& [i, t] : r.tasks)
        if (!t.restored) n += t.trashed.size();
    return n;
}

void report(const BatchHooks& hooks, const std::string& path, std::string reason) {
    if (hooks.on_failure) hooks.on_failure({path, std::move(reason)});
}

// The result leaves for the trash. When it holds an original's place it stays there until the original is
// renamed over it, so the path is never empty.
Status trash_result(const std::string& result, bool holds_original_place) {
    auto e = reserve_in_trash(result);
    if (!e) return std::unexpected(e.error());
    auto done = holds_original_place ? keep_copy_in_trash(*e) : move_to_trash(*e);
    if (!done) withdraw_from_trash(*e);
    return done;
}

// Undoes one task; answers the originals put back.
std::uint64_t undo_task(std::size_t i, const JournalTask& t, JournalFile& journal, const BatchHooks& hooks) {
    const bool has_result = t.result && lexists(*t.result);
    if (has_result && !unchanged(*t.result, t)) {
        report(hooks, *t.result, std::string(kChanged));
        return 0;
    }
    const TrashEntry* in_place = nullptr;
    for (const TrashEntry& e : t.trashed)
        if (t.result && e.original == *t.result) in_place = &e;
    if (has_result)
        if (auto gone = trash_result(*t.result, in_place != nullptr); !gone) {
            report(hooks, *t.result, gone.error());
            return 0;
        }
    std::uint64_t restored = 0;
    for (const TrashEntry& e : t.trashed) {
        if (auto back = restore_from_trash(e, &e == in_place); !back)
            report(hooks, e.original, back.error());
        else
            ++restored;
    }
    journal.append({{"task", i}, {"restored", true}});
    return restored;
}

// One original of a batch cut short; answers whether it stays in the trash as part of the batch.
bool recover_original(const TrashEntry& e, const std::string& dest) {
    if (!lexists(e.file)) {
        ::unlink(e.info.c_str());  // reserved, never used
        return false;
    }
    if (lexists(e.original)) {
        if (!same_file(e.original, e.file)) return true;  // the result took its place
        withdraw_from_trash(e);                           // the original never left
        return false;
    }
    // The original is only in the trash. The task is done when its result was written elsewhere; otherwise
    // the original goes back.
    if (dest != e.original && lexists(dest)) return true;
    return !restore_from_trash(e, false);
}

// Answers whether the task keeps anything to undo.
bool recover_task(std::size_t i, const JournalTask& t, JournalFile& journal) {
    bool kept = false;
    for (const TrashEntry& e : t.trashed) {
        if (recover_original(e, t.dest))
            kept = true;
        else
            journal.append({{"task", i}, {"withdrawn", e.file}});
    }
    if (kept && !t.result && lexists(t.dest)) journal.wrote(i, t.dest);
    remove_stale_temporaries(path_parent(t.dest).value_or(""));
    return kept;
}

}  // namespace

std::optional<UndoableBatch> last_batch() {
    for (const std::string& path : journal_files()) {
        const auto r = read_journal(path);
        if (!r || !r->finished || r->undone) continue;
        const std::uint64_t n = originals_in(*r);
        if (n > 0) return UndoableBatch{path_file_name(path).value_or(path), r->started, n};
    }
    return std::nullopt;
}

Result<std::uint64_t> undo_last_batch(const BatchHooks& hooks) {
    for (const std::string& path : journal_files()) {
        const auto r = read_journal(path);
        if (!r || !r->finished || r->undone || originals_in(*r) == 0) continue;
        auto journal = JournalFile::take_over(path);
        if (!journal) continue;  // another process is undoing it
        std::uint64_t restored = 0;
        for (const auto& [i, t] : r->tasks)
            if (!t.restored) restored += undo_task(i, t, *journal, hooks);
        journal->close_with("undone");
        return restored;
    }
    return fail(std::string(kNothingToUndo));
}

void recover_interrupted_batches() {
    for (const std::string& path : journal_files()) {
        if (journal_finished(path)) continue;
        const auto r = read_journal(path);
        if (!r || r->finished) continue;
        auto journal = JournalFile::take_over(path);
        if (!journal) continue;  // its batch is still running
        bool kept = false;
        for (const auto& [i, t] : r->tasks) kept = recover_task(i, t, *journal) || kept;
        journal->close_with("finished");
        if (!kept) ::unlink(path.c_str());
    }
    prune_journals();
}

}  // namespace vellumo
