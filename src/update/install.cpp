#include "update/install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "imaging/io.hpp"

namespace vellumo::update {

namespace {

std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME.update-PID-": the staged package is hidden beside the program and names the process downloading it.
std::string stage_prefix(const std::string& target) {
    return folder_of(target) + "/." + name_of(target) + ".update-";
}

Status write_all(int fd, std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error_text(errno));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// The temporary file: removed when it goes out of scope, unless it has been renamed into place.
class Staged {
  public:
    explicit Staged(const std::string& target) {
        path_ = stage_prefix(target) + std::to_string(::getpid()) + "-XXXXXX";
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) error_ = errno;
    }
    ~Staged() {
        if (fd_ >= 0) ::close(fd_);
        if (!placed_ && error_ == 0) ::unlink(path_.c_str());
    }
    Staged(const Staged&) = delete;
    Staged& operator=(const Staged&) = delete;

    int fd() const { return fd_; }
    int error() const { return error_; }

    Status place(const std::string& target, const struct stat& old) {
        // The new program runs with the same rights as the old one; the owner stays when we may keep it.
        if (::fchmod(fd_, old.st_mode & 07777) != 0) return fail(os_error_text(errno));
        if (::fchown(fd_, old.st_uid, old.st_gid) != 0) {
            // Not permitted for an ordinary user replacing their own file in a folder they own: fine as is.
        }
        if (::fsync(fd_) != 0) return fail(os_error_text(errno));
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return fail(os_error_text(errno));
        if (::rename(path_.c_str(), target.c_str()) != 0) return fail(os_error_text(errno));
        placed_ = true;
        // Make the rename itself durable.
        int dir = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return {};
    }

  private:
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    bool placed_ = false;
};

}  // namespace

bool package_managed(const std::string& executable) {
    if (executable.empty()) return false;
    if (executable.starts_with("/usr/")) return true;
    const std::string folder = folder_of(executable);
    if (::access(folder.c_str(), W_OK) != 0 || ::access(executable.c_str(), W_OK) != 0) return true;
    // access() grants root everything; a folder without any write permission was made read-only on purpose.
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

std::string package_manager_text(std::string_view version) {
    return "Version " + std::string(version) + " is available. Install it through your package manager.";
}

Status install_package(const std::string& target, std::uint64_t max_bytes, const minisign::PublicKey& key,
                       const minisign::Signature& signature, const PackageSource& source) {
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0) return fail(target + ": " + os_error_text(errno));
    if (!S_ISREG(old.st_mode)) return fail(target + " is not a regular file");

    Staged staged(target);
    if (staged.fd() < 0) return fail(folder_of(target) + ": " + os_error_text(staged.error()));

    std::uint64_t written = 0;
    auto fetched = source([&](std::span<const unsigned char> chunk) -> Status {
        if (chunk.size() > max_bytes - written) return fail("The update package is too large");
        written += chunk.size();
        return write_all(staged.fd(), chunk);
    });
    if (!fetched) return fetched;

    // What is checked is what was written: the file itself, read back.
    if (auto v = minisign::verify_file(key, signature, staged.fd(), max_bytes); !v) return v;
    return staged.place(target, old);
}

void remove_leftover_packages(const std::string& target) {
    const std::string prefix = name_of(stage_prefix(target));
    DIR* d = ::opendir(folder_of(target).c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (!name.starts_with(prefix)) continue;
        name.remove_prefix(prefix.size());
        // Our own name, PID-XXXXXX, with a process that is gone; any other file is left alone.
        pid_t pid = 0;
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc() || pid <= 0 || std::string_view(end, name.data() + name.size()).size() != 7 ||
            *end != '-' || !process_gone(pid))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

}  // namespace vellumo::update
