// Helpers for the updater's tests: signing with Debian's `minisign` tool, a throwaway certificate made with
// `openssl`, and a loopback HTTPS server (OpenSSL) whose answers each test scripts.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "test_util.hpp"

namespace vellumo::test {

inline std::string read_text(const std::string& path) {
    auto bytes = read_bytes(path);
    return {bytes.begin(), bytes.end()};
}

// Runs a shell command line; its output goes to a log beside the test's files, shown when it fails.
inline bool run_tool(const std::string& command, std::string* log = nullptr) {
    std::string out = (std::filesystem::temp_directory_path() / "vellumo-tool-XXXXXX").string();
    int fd = ::mkstemp(out.data());
    if (fd >= 0) ::close(fd);
    int rc = std::system((command + " >" + out + " 2>&1 </dev/null").c_str());
    if (log) *log = read_text(out);
    ::unlink(out.c_str());
    return rc == 0;
}

inline bool have_tool(const std::string& name) {
    return run_tool("command -v " + name);
}

inline std::string base64(std::string_view text) {
    std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// A minisign key pair made by the tool in `dir`: `pub` is the public-key file's text.
struct SigningKey {
    std::string secret_file;
    std::string pub;
    std::string pub_base64() const { return base64(pub); }
};

inline SigningKey make_key(const std::string& dir, const std::string& name) {
    SigningKey k{dir + "/" + name + ".key", ""};
    std::string pub_file = dir + "/" + name + ".pub";
    std::string log;
    if (!run_tool("minisign -G -W -f -p " + pub_file + " -s " + k.secret_file, &log))
        ADD_FAILURE() << "minisign -G failed: " << log;
    k.pub = read_text(pub_file);
    return k;
}

// The signature file's text for `file`, made by the tool (legacy: the "Ed" form of -l), with the trusted
// comment a release writes for `trusted` ("version:0.2.0").
inline std::string sign_file(const SigningKey& key, const std::string& file, bool legacy = false,
                             const std::string& trusted = "version:0.2.0") {
    std::string sig = file + ".minisig";
    std::string log;
    if (!run_tool("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + key.secret_file + " -m " +
                      file + " -x " + sig + " -t '" + trusted + "'",
                  &log))
        ADD_FAILURE() << "minisign -S failed: " << log;
    return read_text(sig);
}

// A self-signed certificate for 127.0.0.1, trusted by the updater through its CA file.
struct Certificate {
    std::string cert, key;
};

inline Certificate make_certificate(const std::string& dir) {
    Certificate c{dir + "/server.crt", dir + "/server.key"};
    std::string log;
    if (!run_tool("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                  "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                      c.key + " -out " + c.cert,
                  &log))
        ADD_FAILURE() << "openssl req failed: " << log;
    return c;
}

// A loopback HTTPS/1.1 server answering one connection at a time. A route answers a request for its path by
// writing through `send` (status line and headers included); `send` answers false once the client is gone.
class HttpsServer {
  public:
    using Send = std::function<bool(std::string_view)>;
    using Route = std::function<void(const Send& send)>;

    explicit HttpsServer(const Certificate& cert) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, cert.cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, cert.key.c_str(), SSL_FILETYPE_PEM) != 1) {
            ADD_FAILURE() << "the test server cannot load its certificate";
            return;
        }
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "the test server cannot listen";
            return;
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~HttpsServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
        if (ctx_) SSL_CTX_free(ctx_);
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }

    void route(const std::string& path, Route r) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(r);
    }

    // A complete answer with a body.
    void serve_body(const std::string& path, std::string body, int status = 200,
                    const std::string& extra_headers = "") {
        route(path, [body = std::move(body), status, extra_headers](const Send& send) {
            send("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n");
            send(body);
        });
    }

    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve() {
        // A client that hangs up early must not end the test process: SIGPIPE stays pending on this thread.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (!stopping_) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stopping_) return;
                continue;
            }
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) answer(ssl);
            SSL_shutdown(ssl);
            SSL_free(ssl);
            ::close(fd);
        }
    }

    void answer(SSL* ssl) {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) return;
            request.append(buf, static_cast<std::size_t>(n));
        }
        auto first = request.substr(0, request.find("\r\n"));
        auto a = first.find(' '), b = first.rfind(' ');
        std::string path = a == std::string::npos || b <= a ? "" : first.substr(a + 1, b - a - 1);
        Route r;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(path);
            if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
        }
        Send send = [ssl](std::string_view bytes) {
            while (!bytes.empty()) {
                int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
                if (n <= 0) return false;
                bytes.remove_prefix(static_cast<std::size_t>(n));
            }
            return true;
        };
        if (r)
            r(send);
        else
            send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }

    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
};

// A loopback address where nothing listens: connecting is refused. The port stays bound (not listening) as
// long as the object lives, so no one else takes it meanwhile.
class RefusingPort {
  public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace vellumo::test
