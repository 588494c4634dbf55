#include "ops/journal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "imaging/io.hpp"
#include "imaging/paths.hpp"

namespace vellumo {
namespace {

using nlohmann::json;

constexpr std::string_view kPrefix = "batch-";
constexpr std::string_view kSuffix = ".jsonl";

std::string state_home() {
    if (const char* s = std::getenv("XDG_STATE_HOME"); s && s[0] == '/') return s;
    const char* home = std::getenv("HOME");
    return path_join(home && *home ? home : "/", ".local/state");
}

// "batch-<nanoseconds since 1970, 20 digits>-<pid>.jsonl": names sort in the order the batches started.
std::string new_journal_name() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%020lld-%d", static_cast<long long>(ns), static_cast<int>(::getpid()));
    return std::string(kPrefix) + buf + std::string(kSuffix);
}

std::optional<TrashEntry> entry_of(const json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto original = j.value("original", ""), file = j.value("file", ""), info = j.value("info", "");
    if (original.empty() || file.empty() || info.empty()) return std::nullopt;
    return TrashEntry{original, file, info};
}

// One task line into the record: a trashed original, a withdrawn one, a result, or the task undone.
void read_task_line(const json& line, JournalRecord& r) {
    JournalTask& t = r.tasks[line["task"].get<std::size_t>()];
    if (auto it = line.find("trashed"); it != line.end()) {
        if (auto e = entry_of(*it)) t.trashed.push_back(*e);
        t.dest = line.value("dest", "");
    } else if (auto w = line.find("withdrawn"); w != line.end() && w->is_string()) {
        std::erase_if(t.trashed, [&](const TrashEntry& e) { return e.file == w->get<std::string>(); });
    } else if (auto res = line.find("result"); res != line.end() && res->is_string()) {
        t.result = res->get<std::string>();
        t.size = line.value("size", std::uint64_t{0});
        t.mtime_ns = line.value("mtime", std::int64_t{0});
    } else if (line.value("restored", false)) {
        t.restored = true;
    }
}

void read_line(const json& line, JournalRecord& r) {
    if (!line.is_object()) return;
    if (auto it = line.find("task"); it != line.end() && it->is_number_unsigned())
        return read_task_line(line, r);
    if (line.contains("started")) r.started = line.value("started", "");
    if (line.contains("finished")) r.finished = true;
    if (line.contains("undone")) r.undone = true;
}

}  // namespace

std::string journal_folder() {
    return path_join(state_home(), "vellumo");
}

std::vector<std::string> journal_files() {
    std::vector<std::string> names;
    const std::string folder = journal_folder();
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string_view n = e->d_name;
            if (n.starts_with(kPrefix) && n.ends_with(kSuffix)) names.emplace_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end(), std::greater<>());
    for (std::string& n : names) n = path_join(folder, n);
    return names;
}

std::optional<JournalRecord> read_journal(const std::string& path) {
    auto bytes = read_file(path);
    if (!bytes) return std::nullopt;
    JournalRecord r;
    r.path = path;
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (end == std::string_view::npos) break;  // cut short by a crash: never completed
        const json j = json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (!j.is_discarded()) read_line(j, r);
    }
    return r;
}

bool journal_finished(const std::string& path) {
    auto file = ReadFile::open(path);
    if (!file) return false;
    // The line is written once, at the end of the batch; only an undo's lines can follow it.
    constexpr std::string_view kMark = "\n{\"finished\":";
    constexpr std::uint64_t kTail = 64 * 1024;
    const std::uint64_t from = file->size() > kTail ? file->size() - kTail : 0;
    auto tail = file->read_at(from, file->size() - from);
    if (!tail) return false;
    const std::string_view text(reinterpret_cast<const char*>(tail->data()), tail->size());
    if (text.find(kMark) != std::string_view::npos) return true;
    if (from == 0) return false;
    const auto r = read_journal(path);  // an undo of a large batch wrote more than the tail holds
    return r && r->finished;
}

std::unique_ptr<JournalFile> JournalFile::create() {
    const std::string folder = journal_folder();
    // The journals name the user's files: the folder is the user's alone.
    if (!create_dir_all(state_home()) || (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST))
        return nullptr;
    const std::string path = path_join(folder, new_journal_name());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    ::flock(fd, LOCK_EX);
    std::unique_ptr<JournalFile> f(new JournalFile(path, fd));
    f->append({{"started", local_time_text()}, {"pid", ::getpid()}});
    return f;
}

std::unique_ptr<JournalFile> JournalFile::take_over(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<JournalFile>(new JournalFile(path, fd));
}

JournalFile::~JournalFile() {
    if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

void JournalFile::append(const json& line) {
    // Paths came in as JSON text, so they are valid UTF-8; replacing is only a guard against a throw.
    const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    // One write per line: with O_APPEND lines never interleave, and a kill -9 keeps every line written. A
    // failed write only shortens the journal: the originals are in the trash all the same.
    [[maybe_unused]] const ssize_t n = ::write(fd_, text.data(), text.size());
}

void JournalFile::wrote(std::size_t task, const std::string& result) {
    struct stat st {};
    if (::stat(result.c_str(), &st) != 0) return;
    const std::int64_t mtime = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    append({{"task", task},
            {"result", result},
            {"size", static_cast<std::uint64_t>(st.st_size)},
            {"mtime", mtime}});
}

void JournalFile::close_with(const char* key) {
    append({{key, local_time_text()}});
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    ::fdatasync(fd_);
    ::close(std::exchange(fd_, -1));
}

void prune_journals() {
    const auto files = journal_files();
    for (std::size_t i = kJournalsKept; i < files.size(); ++i) ::unlink(files[i].c_str());
}

}  // namespace vellumo
