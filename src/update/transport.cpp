/*
 * Downloads over HTTPS with libcurl. prepare builds a Transfer holding the easy handle and the
 * callbacks' state, with the options both entry points share. perform runs it with SIGPIPE held
 * back and turns the outcome into a message. fetch_text gathers the body into a string;
 * fetch_stream hands each chunk to the caller's sink. The Transfer lives on the heap because its
 * address is libcurl's callback data and must not move.
 */
#include "update/transport.hpp"

#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace vellumo::update {

namespace {

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

bool curl_ready() {
    static std::once_flag once;
    static bool ok = false;
    // call_once runs the global init once across threads; a failure is remembered and never
    // retried.
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

std::string read_text_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// One transfer: the handle with the options every request shares, and what the callbacks need.
struct Transfer {
    Easy easy;
    // libcurl writes its own message here; it stays empty when libcurl gives none.
    char error[CURL_ERROR_SIZE] = {};
    // With CURL_BLOB_NOCOPY libcurl reads these bytes in place, so they must live as long as the
    // handle, which this member ensures.
    std::string ca_bundle;  // kept alive for CURLOPT_CAINFO_BLOB
    std::uint64_t max_bytes = 0;
    std::uint64_t received = 0;
    bool too_large = false;
    std::string sink_error;
    const std::atomic<bool>* cancel = nullptr;
    std::function<Status(std::span<const unsigned char>)> on_chunk;
    std::function<void(std::optional<std::uint64_t>)> on_start;
    bool started = false;

    // Runs once, on the first body chunk or after a successful empty answer; a Content-Length
    // libcurl does not know (-1) is reported as nullopt.
    void start() {
        if (started) return;
        started = true;
        if (!on_start) return;
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length >= 0)
            on_start(static_cast<std::uint64_t>(length));
        else
            on_start(std::nullopt);
    }
};

size_t on_write(char* data, size_t, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->start();
    // Counted before accepting: 900 received, a cap of 1000 and a 200-byte chunk gives 1100 > 1000
    // and aborts; the flag lets perform report the size instead of a write error.
    if (t->received + n > t->max_bytes) {
        t->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->received += n;
    if (auto s = t->on_chunk({reinterpret_cast<const unsigned char*>(data), n}); !s) {
        // Kept so perform reports the sink's own message rather than libcurl's write error.
        t->sink_error = s.error();
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK; with no cancel flag the
    // transfer is never cancelled here.
    return t->cancel && t->cancel->load() ? 1 : 0;
}

Result<std::unique_ptr<Transfer>> prepare(const std::string& url, std::uint64_t max_bytes,
                                          const TransportOptions& o) {
    if (!curl_ready()) return fail("The network library cannot start");
    auto t = std::make_unique<Transfer>();
    t->easy.reset(curl_easy_init());
    if (!t->easy) return fail("The network library cannot start");
    CURL* c = t->easy.get();
    t->max_bytes = max_bytes;
    t->cancel = o.cancel;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t->error);
    // libcurl then uses no signals for its timeouts, which matters when transfers run off the main
    // thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // HTTPS only, also where a redirect leads.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // An HTTP status of 400 or more becomes an error and its body is not delivered.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, o.connect_timeout_s);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, o.total_timeout_s);
    // A transfer slower than stall_bytes_per_s for stall_seconds on end is aborted.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, o.stall_bytes_per_s);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, o.stall_seconds);
    // Refuses an announced size over the cap before any body arrives; on_write still enforces the
    // cap when no size is announced.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    if (!o.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, o.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, t.get());
    // Without this libcurl never calls the progress callback, and cancelling would not work.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    if (!o.ca_file.empty()) {
        // A CA file given to libcurl replaces the system's bundle; trust both by handing it the two together.
        std::string extra = read_text_file(o.ca_file);
        if (extra.empty()) return fail("The update certificate file " + o.ca_file + " cannot be read");
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        // The system bundle is the path libcurl was built with; when it has none, only the extra
        // file is trusted.
        if (info && info->cainfo) t->ca_bundle = read_text_file(info->cainfo) + "\n";
        t->ca_bundle += extra;
        curl_blob blob{t->ca_bundle.data(), t->ca_bundle.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    }
    return t;
}

// Writing to a connection the server has closed raises SIGPIPE, which would end the program. While a transfer
// runs, the signal is blocked on this thread and one it raised is taken back before unblocking.
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE already pending before the transfer is left alone, so unblocking delivers it
        // as it would have been.
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeBlock() {
        if (!was_pending_) {
            timespec zero{};
            // The zero timeout only polls, taking every SIGPIPE the transfer raised so that
            // restoring the mask delivers none.
            while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  private:
    sigset_t pipe_, old_;
    bool was_pending_ = false;
};

Status perform(Transfer& t, const std::string& url) {
    CURLcode code;
    {
        // The scope restores the signal mask before the result is examined.
        SigpipeBlock block;
        code = curl_easy_perform(t.easy.get());
    }
    if (code == CURLE_OK) {
        t.start();  // an empty body never reached the write callback
        return {};
    }
    // The order picks the most specific reason: the sink's error, the size cap, cancellation, then
    // libcurl's text.
    if (!t.sink_error.empty()) return fail(t.sink_error);
    if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) return fail(url + ": the answer is too large");
    if (code == CURLE_ABORTED_BY_CALLBACK) return fail(url + ": cancelled");
    return fail(url + ": " + (t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(code))));
}

}  // namespace

Result<std::string> fetch_text(const std::string& url, std::size_t max_bytes,
                               const TransportOptions& options) {
    auto t = prepare(url, max_bytes, options);
    if (!t) return std::unexpected(t.error());
    std::string body;
    (*t)->on_chunk = [&body](std::span<const unsigned char> chunk) -> Status {
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return {};
    };
    // fetch_text sets no on_start, so start() only marks the transfer started.
    if (auto s = perform(**t, url); !s) return std::unexpected(s.error());
    return body;
}

Status fetch_stream(const std::string& url, std::uint64_t max_bytes, const TransportOptions& options,
                    const BodySink& sink) {
    auto t = prepare(url, max_bytes, options);
    if (!t) return std::unexpected(t.error());
    (*t)->on_chunk = sink.chunk;
    (*t)->on_start = sink.started;
    return perform(**t, url);
}

}  // namespace vellumo::update
