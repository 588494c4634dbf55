// The undo journal of a batch: which originals it put into the Trash and which results it wrote (each with
// its size and modification time), so the batch can be undone, and completed after a crash. One file of JSON
// lines per batch in $XDG_STATE_HOME/vellumo/ (~/.local/state/vellumo by default); the ten newest are kept.
// Each step is written before it is taken, so a journal cut short still names every file the batch touched.
// The process writing a journal holds a lock on it: a journal nobody holds and that was never finished was
// left by a crash.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ops/trash.hpp"

namespace vellumo {

inline constexpr std::size_t kJournalsKept = 10;

struct JournalTask {
    std::string dest;                 // where the task's result was to go
    std::vector<TrashEntry> trashed;  // originals put into the trash, in order (withdrawn ones left out)
    std::optional<std::string> result;
    std::uint64_t size = 0;  // the result as written
    std::int64_t mtime_ns = 0;
    bool restored = false;  // undone already
};

// A journal as read back. A line that does not parse (the last one, cut by a crash) is ignored.
struct JournalRecord {
    std::string path;
    std::string started;  // local time, "2025-06-01T12:00:00"
    bool finished = false;
    bool undone = false;
    std::map<std::size_t, JournalTask> tasks;
};

// The folder of the journals (not created here).
std::string journal_folder();
// The journal files, newest first.
std::vector<std::string> journal_files();
std::optional<JournalRecord> read_journal(const std::string& path);
// Whether a journal was finished, read from its end: a start-up check of every journal stays cheap however
// large the batches were.
bool journal_finished(const std::string& path);

// One journal open for appending, locked while open. Lines are appended whole under a mutex (workers of one
// batch share it) and reach the file at once, so a kill -9 loses none; finish() makes them durable.
class JournalFile {
  public:
    // A new journal for a batch starting now; null when the folder cannot be made or written.
    static std::unique_ptr<JournalFile> create();
    // An existing journal, taken over; null when another process holds it (or it cannot be opened).
    static std::unique_ptr<JournalFile> take_over(const std::string& path);
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;
    ~JournalFile();

    const std::string& path() const { return path_; }
    void append(const nlohmann::json& line);
    // The result's size and modification time as they are now.
    void wrote(std::size_t task, const std::string& result);
    // Appends {KEY: now}, syncs, and lets the lock go.
    void close_with(const char* key);

  private:
    JournalFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_ = -1;
    std::mutex mutex_;
};

// Removes all but the `kJournalsKept` newest journals.
void prune_journals();

}  // namespace vellumo
