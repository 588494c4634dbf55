#include "imaging/io.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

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

std::string temp_name(const std::string& dest) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const auto parent = path_parent(dest);
    const auto name = path_file_name(dest).value_or("out");
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
    std::string dir = parent.value_or("");
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + "." + name + suffix;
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

Result<std::string> write_file_atomic(const std::string& path, std::span<const std::uint8_t> bytes,
                                      Existing existing) {
    if (auto p = ensure_parent(path); !p) return std::unexpected(p.error());

    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = temp_name(path);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return fail(os_error_text(errno));
    }
    if (fd < 0) return fail(os_error_text(EEXIST));

    auto cleanup = [&](std::string text) -> Result<std::string> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(std::move(text));
    };
    if (auto w = write_all(fd, bytes); !w) return cleanup(w.error());

    std::string dest = path;
    if (existing == Existing::Replace) {
        // Replacing a file: make the new bytes durable before the old ones go.
        struct stat st {};
        if (::stat(dest.c_str(), &st) == 0) {
            ::fchmod(fd, st.st_mode & 07777);  // the replaced file keeps its permissions
            if (::fsync(fd) != 0) return cleanup(os_error_text(errno));
        }
        if (::close(fd) != 0) {
            fd = -1;
            const int e = errno;
            ::unlink(tmp.c_str());
            return fail(os_error_text(e));
        }
        if (::rename(tmp.c_str(), dest.c_str()) != 0) {
            const int e = errno;
            ::unlink(tmp.c_str());
            return fail(os_error_text(e));
        }
        return dest;
    }

    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return fail(os_error_text(e));
    }
    // Never replace: a file that appeared after the name was chosen sends us on to the next free name.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return dest;
        const int e = errno;
        if (e == EEXIST) {
            dest = unique_path(dest);
            continue;
        }
        if (e == EINVAL || e == ENOSYS) {
            // A file system without RENAME_NOREPLACE: link() also refuses to replace.
            if (::link(tmp.c_str(), dest.c_str()) == 0) {
                ::unlink(tmp.c_str());
                return dest;
            }
            if (errno == EEXIST) {
                dest = unique_path(dest);
                continue;
            }
            const int le = errno;
            ::unlink(tmp.c_str());
            return fail(os_error_text(le));
        }
        ::unlink(tmp.c_str());
        return fail(os_error_text(e));
    }
    ::unlink(tmp.c_str());
    return fail(os_error_text(EEXIST));
}

}  // namespace vellumo
