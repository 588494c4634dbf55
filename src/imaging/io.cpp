#include "imaging/io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <utility>

#include "imaging/paths.hpp"

namespace vellumo {
namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens for reading without blocking on FIFOs or devices, and refuses anything that is not a regular file.
Result<int> open_regular(const std::string& path, struct stat& st) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(os_error_text(errno));
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(os_error_text(e));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail(os_error_text(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("Not a regular file");
    }
    // Reads of a regular file never block; clear the flag anyway so short reads mean end of file.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

Result<std::size_t> read_up_to(int fd, std::uint8_t* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t r = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        done += static_cast<std::size_t>(r);
    }
    return {};
}

constexpr std::string_view kTempPrefix = ".vellumo-";
constexpr std::string_view kTempSuffix = ".tmp";
// Room left for the destination's own name in a temporary name, so it stays within the 255 bytes a file
// name may have: prefix, process id (at most 10 digits), "-", 16 hex digits, "." and the suffix take 41.
constexpr std::size_t kTempNameRoom = 200;

// ".vellumo-PID-RANDOM.NAME.tmp" beside the destination: hidden, recognisable as ours, and naming the
// process that writes it, so a later job can tell a leftover of a killed process from a write in progress.
std::string temp_name(const std::string& dest) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::string name = path_file_name(dest).value_or("out").substr(0, kTempNameRoom);
    char mark[48];
    std::snprintf(mark, sizeof mark, "%d-%016llx.", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(rng()));
    return path_join(path_parent(dest).value_or(""),
                     std::string(kTempPrefix) + mark + name + std::string(kTempSuffix));
}

// The process id in one of our temporary names; nullopt for any other name.
std::optional<pid_t> temp_name_owner(std::string_view name) {
    if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return std::nullopt;
    name.remove_prefix(kTempPrefix.size());
    const auto dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 10) return std::nullopt;
    long long pid = 0;
    for (char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    const std::string_view random = name.substr(dash + 1, 17);
    if (random.size() != 17 || random[16] != '.') return std::nullopt;
    for (char c : random.substr(0, 16))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// A temporary file beside a destination. However a write ends, the destructor is its one clean-up: the
// descriptor is closed and a file that was not renamed into place is removed.
class TempFile {
  public:
    static Result<TempFile> beside(const std::string& dest) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string path = temp_name(dest);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) return TempFile(std::move(path), fd);
            if (errno != EEXIST) return fail(os_error_text(errno));
        }
        return fail(os_error_text(EEXIST));
    }
    TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {
        o.path_.clear();
    }
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    const std::string& path() const { return path_; }

    Status write(std::span<const std::uint8_t> bytes) { return write_all(fd_, bytes); }

    // Copies the rest of the open file `from` in.
    Status copy_from(int from) {
        for (;;) {
            const ssize_t n = ::copy_file_range(from, nullptr, fd_, nullptr, std::size_t{1} << 30, 0);
            if (n == 0) return {};
            if (n > 0) continue;
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
            return fail(os_error_text(errno));
        }
        std::vector<std::uint8_t> buf(std::size_t{1} << 20);
        for (;;) {
            auto got = read_up_to(from, buf.data(), buf.size());
            if (!got) return std::unexpected(got.error());
            if (*got == 0) return {};
            if (auto w = write_all(fd_, {buf.data(), *got}); !w) return w;
        }
    }

    // Closes the file. `like`: the file it stands for, whose permissions it takes (and with `times` its
    // access and modification times); its bytes are then made durable first, so a crash never leaves a
    // damaged file in that file's place.
    Status close(const struct stat* like, bool times) {
        if (like) {
            ::fchmod(fd_, like->st_mode & 07777);
            const timespec both[2] = {like->st_atim, like->st_mtim};
            if (times) ::futimens(fd_, both);
            if (::fsync(fd_) != 0) return fail(os_error_text(errno));
        }
        if (::close(std::exchange(fd_, -1)) != 0) return fail(os_error_text(errno));
        return {};
    }

    // Renamed into place: nothing left to remove.
    void placed() { path_.clear(); }

  private:
    TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_ = -1;
};

Result<std::string> place_replacing(TempFile& tmp, const std::string& dest) {
    if (::rename(tmp.path().c_str(), dest.c_str()) != 0) return fail(os_error_text(errno));
    tmp.placed();
    return dest;
}

// Renames into place unless an entry has the name; answers 0 or the error number (EEXIST when taken).
int place_new(TempFile& tmp, const std::string& dest) {
    if (::renameat2(AT_FDCWD, tmp.path().c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) {
        tmp.placed();
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without RENAME_NOREPLACE: link() refuses to replace too (the temporary name goes with
    // the TempFile).
    return ::link(tmp.path().c_str(), dest.c_str()) == 0 ? 0 : errno;
}

// Never replaces: a file that appeared after the name was chosen sends the result on to the next free name.
Result<std::string> place_keeping(TempFile& tmp, std::string dest) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int e = place_new(tmp, dest);
        if (e == 0) return dest;
        if (e != EEXIST) return fail(os_error_text(e));
        dest = unique_path(dest);
    }
    return fail(os_error_text(EEXIST));
}

}  // namespace

std::string os_error_text(int err) {
    char buf[256];
    const char* msg = strerror_r(err, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

Result<std::vector<std::uint8_t>> read_file(const std::string& path, std::uint64_t max_bytes) {
    struct stat st {};
    auto fd = open_regular(path, st);
    if (!fd) return std::unexpected(fd.error());
    Fd guard{*fd};
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (max_bytes && size > max_bytes) return fail("File too large");
    std::vector<std::uint8_t> data;
    try {
        data.resize(size);
    } catch (const std::bad_alloc&) {
        return fail(os_error_text(ENOMEM));
    }
    auto got = read_up_to(guard.fd, data.data(), data.size());
    if (!got) return std::unexpected(got.error());
    data.resize(*got);  // the file may have shrunk meanwhile; what was read is what we decode
    return data;
}

Result<ReadFile> ReadFile::open(const std::string& path) {
    struct stat st {};
    auto fd = open_regular(path, st);
    if (!fd) return std::unexpected(fd.error());
    return ReadFile(*fd, static_cast<std::uint64_t>(st.st_size));
}

ReadFile::~ReadFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::vector<std::uint8_t>> ReadFile::read_at(std::uint64_t offset, std::size_t n) const {
    std::vector<std::uint8_t> data;
    try {
        data.resize(n);
    } catch (const std::bad_alloc&) {
        return fail(os_error_text(ENOMEM));
    }
    auto got = read_into(offset, data.data(), n);
    if (!got) return std::unexpected(got.error());
    data.resize(*got);
    return data;
}

Result<std::size_t> ReadFile::read_into(std::uint64_t offset, std::uint8_t* buf, std::size_t n) const {
    return read_at_offset(fd_, offset, buf, n);
}

Result<std::size_t> read_at_offset(int fd, std::uint64_t offset, std::uint8_t* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (r == 0) break;  // the file shrank meanwhile
        got += static_cast<std::size_t>(r);
    }
    return got;
}

Status check_writable(const std::string& path) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return {};
    return fail(os_error_text(errno));
}

bool process_gone(pid_t pid) {
    return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

void remove_stale_temporaries(const std::string& folder) {
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const auto owner = temp_name_owner(e->d_name);
        if (!owner || !process_gone(*owner)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

Result<std::string> write_file_atomic(const std::string& path, std::span<const std::uint8_t> bytes,
                                      Existing existing) {
    return write_file_atomic_streamed(
        path, [bytes](const WriteSink& sink) { return sink(bytes); }, existing);
}

Result<std::string> write_file_atomic_streamed(const std::string& path,
                                               const std::function<Status(const WriteSink&)>& fill,
                                               Existing existing) {
    if (auto p = ensure_parent(path); !p) return std::unexpected(p.error());
    const bool replace = existing == Existing::Replace;
    if (replace)
        if (auto w = check_writable(path); !w) return std::unexpected(w.error());
    struct stat replaced {};
    const bool replacing = replace && ::stat(path.c_str(), &replaced) == 0;
    auto tmp = TempFile::beside(path);
    if (!tmp) return std::unexpected(tmp.error());
    if (auto w = fill([&tmp](std::span<const std::uint8_t> piece) { return tmp->write(piece); }); !w)
        return std::unexpected(w.error());
    if (auto c = tmp->close(replacing ? &replaced : nullptr, false); !c) return std::unexpected(c.error());
    if (replace) return place_replacing(*tmp, path);
    if (existing == Existing::Keep) return place_keeping(*tmp, path);
    if (const int e = place_new(*tmp, path); e != 0) return fail(os_error_text(e));
    return path;
}

std::optional<timespec> file_mtime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtim;
}

Status set_file_mtime(const std::string& path, const timespec& mtime) {
    const timespec both[2] = {{0, UTIME_OMIT}, mtime};
    if (::utimensat(AT_FDCWD, path.c_str(), both, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(os_error_text(errno));
    return {};
}

Status copy_file_atomic(const std::string& from, const std::string& to, bool replace) {
    struct stat st {};
    auto in = open_regular(from, st);
    if (!in) return std::unexpected(in.error());
    Fd guard{*in};
    auto tmp = TempFile::beside(to);
    if (!tmp) return std::unexpected(tmp.error());
    if (auto c = tmp->copy_from(guard.fd); !c) return c;
    if (auto c = tmp->close(&st, true); !c) return c;
    if (replace) {
        if (auto placed = place_replacing(*tmp, to); !placed) return std::unexpected(placed.error());
    } else if (const int e = place_new(*tmp, to); e != 0) {
        return fail(os_error_text(e));
    }
    return {};
}

}  // namespace vellumo
