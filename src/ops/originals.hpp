// What becomes of the files a command's results replace, and of the sources its results leave behind (a JPEG
// reduced to WebP in place). Keeping originals, nothing is replaced or moved. Replacing without the Trash,
// results overwrite what they replace. With the Trash, each replaced file and each source left behind goes
// to the user's Trash, step by step so the path always holds the complete original or the complete result,
// and every step goes into the batch's undo journal first.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "imaging/image.hpp"
#include "ops/journal.hpp"
#include "ops/output_names.hpp"
#include "ops/progress.hpp"
#include "ops/trash.hpp"

namespace vellumo {

struct OutputRule {
    bool keep_original = true;  // results go to names nothing has
    bool trash = false;         // when not keeping: replaced files and sources left behind go to the Trash
    OutputRule(bool keep, bool to_trash = false) : keep_original(keep), trash(to_trash) {}
};

// One command's keeper, shared by its tasks (workers call run() at once).
class OriginalsKeeper {
  public:
    explicit OriginalsKeeper(OutputRule rule) : rule_(rule) {}
    OriginalsKeeper(const OriginalsKeeper&) = delete;
    OriginalsKeeper& operator=(const OriginalsKeeper&) = delete;
    ~OriginalsKeeper() { finish(); }

    // Task `task` writes its result to `d` by `write(Existing) -> Result<path written>`. A file the user may
    // not write is refused before anything is done ("Permission denied (os error 13)"). With the Trash, a
    // replaced file is kept in the trash before the write and taken back if the write fails; a source left
    // behind moves there after it (and if it cannot, the result is taken back and the task fails).
    // `write` answers the path (or a Written, which says whether the source's bytes were kept).
    template <class Write>
    Result<Written> run(std::size_t task, const Destination& d, const std::string& source, Write&& write) {
        auto prepared = prepare(task, d, source);
        if (!prepared) return std::unexpected(prepared.error());
        const Result<Written> w = as_written(write(d.existing));
        auto path = complete(task, *prepared, w ? Result<std::string>(w->path) : std::unexpected(w.error()));
        if (!path) return std::unexpected(path.error());
        return Written{std::move(*path), w->kept, w->notes};
    }

    // Finishes the journal, when the command wrote one, and keeps the newest ten.
    void finish();

  private:
    struct Prepared {
        std::optional<TrashEntry> replaced;  // the file at the destination, kept in the trash already
        std::optional<TrashEntry> left;      // the source the result leaves behind, its place reserved
    };
    Result<Prepared> prepare(std::size_t task, const Destination& d, const std::string& source);
    Result<std::string> complete(std::size_t task, const Prepared& p, Result<std::string> written);
    Result<TrashEntry> reserve(std::size_t task, const std::string& dest, const std::string& original);
    void withdraw(std::size_t task, const std::optional<TrashEntry>& e);
    JournalFile* journal();

    OutputRule rule_;
    std::mutex mutex_;
    bool journal_tried_ = false;
    std::unique_ptr<JournalFile> journal_;
};

}  // namespace vellumo
