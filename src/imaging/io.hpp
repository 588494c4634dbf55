// File-system helpers shared by loading, writing and listing. Failures read "<system message> (os error N)".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vellumo {

// "No such file or directory (os error 2)"
std::string os_error_text(int err);

// Reads a regular file whole (max_bytes caps it; 0 = no cap). A folder, FIFO or device fails at once, never
// blocks.
Result<std::vector<std::uint8_t>> read_file(const std::string& path, std::uint64_t max_bytes = 0);

// A regular file opened for reading: a folder, FIFO or device is refused at once, never blocks. Reads are
// positioned, so a caller takes only the parts it needs.
class ReadFile {
  public:
    static Result<ReadFile> open(const std::string& path);
    // A descriptor opened and checked elsewhere, of `size` bytes; closed with the ReadFile.
    static ReadFile adopt(int fd, std::uint64_t size) { return ReadFile(fd, size); }
    ReadFile(ReadFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
    ReadFile& operator=(ReadFile&&) = delete;
    ReadFile(const ReadFile&) = delete;
    ~ReadFile();

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }  // as it was when opened
    // Up to `n` bytes from `offset`; fewer at the end of the file.
    Result<std::vector<std::uint8_t>> read_at(std::uint64_t offset, std::size_t n) const;
    // The same into `buf`; answers how many bytes were read.
    Result<std::size_t> read_into(std::uint64_t offset, std::uint8_t* buf, std::size_t n) const;

  private:
    ReadFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Up to `n` bytes of the open file `fd` from `offset` into `buf` (positioned reads, the file position left
// alone); answers how many were read, fewer at the end of the file.
Result<std::size_t> read_at_offset(int fd, std::uint64_t offset, std::uint8_t* buf, std::size_t n);

// Success when nothing is at `path` or the user may write it; otherwise the system's text ("Permission denied
// (os error 13)" for a read-only file: renaming over it would ignore its mode).
Status check_writable(const std::string& path);

// Whether no process `pid` exists any more (never true for our own).
bool process_gone(pid_t pid);

// Temporary files are named ".vellumo-PID-RANDOM.NAME.tmp". Removes those in `folder` whose process is gone
// (a job killed midway leaves one); a live process's files are left alone.
void remove_stale_temporaries(const std::string& folder);

// How the final rename treats an existing file at the destination.
enum class Existing {
    Replace,  // replace it (atomically; fsync first so a crash never leaves a damaged file)
    Keep,     // never replace it: take the next free name by unique_path and try again
    Refuse,   // never replace it: fail with the system's "File exists (os error 17)"
};

// Writes `bytes` to a temporary file in the destination folder, then renames it into place. A failure leaves
// any existing destination exactly as it was and removes the temporary file. Answers the path written, which
// differs from `path` only with Existing::Keep when a file appeared there meanwhile. Existing::Replace
// refuses a file the user may not write ("Permission denied (os error 13)"), whatever the folder allows.
Result<std::string> write_file_atomic(const std::string& path, std::span<const std::uint8_t> bytes,
                                      Existing existing = Existing::Replace);

// write_file_atomic for bytes made while they are written (a document too large to hold): `fill` hands each
// piece to the sink it is given, in order; its failure, or the sink's, leaves nothing at `path`.
using WriteSink = std::function<Status(std::span<const std::uint8_t>)>;
Result<std::string> write_file_atomic_streamed(const std::string& path,
                                               const std::function<Status(const WriteSink&)>& fill,
                                               Existing existing = Existing::Replace);

// A file's modification time, to give a result (keep_dates); nullopt when it cannot be read.
std::optional<timespec> file_mtime(const std::string& path);
// Sets the modification time of the file at `path` (not following a final symbolic link; the access time
// is left as it is).
Status set_file_mtime(const std::string& path, const timespec& mtime);

// Copies the file at `from` to `to` through a temporary file beside `to`, so `to` never holds part of it:
// the copy keeps the file's permissions and times and is durable before it appears. Without `replace` a file
// already at `to` refuses the copy ("File exists (os error 17)").
Status copy_file_atomic(const std::string& from, const std::string& to, bool replace);

}  // namespace vellumo
