// The local-file scheme ("vellumo-file://localhost/<encoded path>"): serves image files the user reached by
// their own actions, and nothing a page script merely names: a file chosen in the dialog or dropped, and the
// images a listing of such a file's folder (or of a dropped folder) answered. Each is served only while its
// path still opens, without following a link, as the very file admitted (device and inode), so a swapped name
// serves nothing. FileAllowList holds these rules. The scheme answers Range requests with 206, HEAD like GET
// without a body, and the CORS preflight of the app's own pages, so they can draw the pictures on a canvas.
// Opening and checking a file happen on a worker thread, and the body streams from the descriptor through
// GIO's worker threads: no file is read whole, and none is read on the GTK main thread. At most
// kAnswersAtOnce answers are open at a time (StreamSlots): the rest wait their turn, so a page that fires a
// thousand fetches holds a few descriptors and a few bodies, not a thousand.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "host/state.hpp"
#include "host/stream_slots.hpp"
#include "host/url_codec.hpp"
#include "imaging/io.hpp"
#include "ops/preview.hpp"

// A stream of `remaining` bytes of a file from `offset`, read with pread. It is not pollable, so GIO runs its
// asynchronous reads on its worker threads.
struct VellumoRangeStream {
    GInputStream parent;
    int fd;
    bool holds_slot;  // gives its answer slot back when it goes
    guint64 offset;
    guint64 remaining;
};
struct VellumoRangeStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(VellumoRangeStream, vellumo_range_stream, G_TYPE_INPUT_STREAM)

namespace {

// Six, as browsers allow per server: enough to fill the canvas and a preview while the list scrolls.
constexpr std::size_t kAnswersAtOnce = 6;

// Never destroyed: a body may end while the program exits.
vellumo::host::StreamSlots& answer_slots() {
    static auto* slots = new vellumo::host::StreamSlots(kAnswersAtOnce);
    return *slots;
}

// Runs a waiting answer's start on the main thread, where requests are handled.
void start_on_main(vellumo::host::StreamSlots::Start start) {
    using Start = vellumo::host::StreamSlots::Start;
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) {
            (*static_cast<Start*>(p))();
            return G_SOURCE_REMOVE;
        },
        new Start(std::move(start)), [](gpointer p) { delete static_cast<Start*>(p); });
}

// An answer's body is done (read to its end, or dropped): its slot goes to the next waiting answer.
void give_back_slot() {
    if (auto next = answer_slots().give_back()) start_on_main(std::move(*next));
}

gssize range_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
    auto* self = reinterpret_cast<VellumoRangeStream*>(stream);
    if (self->remaining == 0 || count == 0) return 0;
    const gsize want = static_cast<gsize>(std::min<guint64>(count, self->remaining));
    for (;;) {
        const ssize_t n = ::pread(self->fd, buffer, want, static_cast<off_t>(self->offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(e),
                                vellumo::os_error_text(e).c_str());
            return -1;
        }
        // A file that shrank meanwhile ends early; the page sees a short body.
        if (n == 0) self->remaining = 0;
        self->offset += static_cast<guint64>(n);
        self->remaining -= std::min<guint64>(self->remaining, static_cast<guint64>(n));
        return n;
    }
}

gboolean range_stream_close(GInputStream* stream, GCancellable*, GError**) {
    auto* self = reinterpret_cast<VellumoRangeStream*>(stream);
    if (self->fd >= 0) ::close(self->fd);
    self->fd = -1;
    return TRUE;
}

void range_stream_finalize(GObject* object) {
    auto* self = reinterpret_cast<VellumoRangeStream*>(object);
    if (self->fd >= 0) ::close(self->fd);
    if (self->holds_slot) give_back_slot();
    G_OBJECT_CLASS(vellumo_range_stream_parent_class)->finalize(object);
}

}  // namespace

static void vellumo_range_stream_class_init(VellumoRangeStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = range_stream_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = range_stream_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = range_stream_close;
}

static void vellumo_range_stream_init(VellumoRangeStream* self) {
    self->fd = -1;
    self->holds_slot = false;
    self->offset = 0;
    self->remaining = 0;
}

namespace vellumo::host {

namespace {

// Takes ownership of `fd`; the stream holds the answer's slot until it goes.
GInputStream* range_stream_new(int fd, std::uint64_t offset, std::uint64_t count) {
    auto* self = static_cast<VellumoRangeStream*>(g_object_new(vellumo_range_stream_get_type(), nullptr));
    self->holds_slot = true;
    self->fd = fd;
    self->offset = offset;
    self->remaining = count;
    return G_INPUT_STREAM(self);
}

// One request: what the main thread hands the worker, and the answer the worker prepares.
struct FileRequest {
    // In (read by the worker only).
    bool head = false;
    std::string path;
    std::optional<AdmittedFile> admitted;
    std::string range_header;
    bool has_range = false;
    std::string type;
    std::optional<std::uint32_t> fit;  // a canvas's screen side: the picture fitted into it (see url_codec)
    // Out.
    int status = 200;
    const char* reason = "OK";
    std::string text;  // a refusal's body
    std::vector<std::pair<std::string, std::string>> headers;
    OpenedFile file;
    std::uint64_t first = 0, count = 0;
    std::optional<std::vector<std::uint8_t>> rendition;  // served instead of the file (see needs_rendition)
};

void add_cors(SoupMessageHeaders* headers) {
    // Only the app's own pages may read these files (the page's fetches and canvas draws are cross-origin).
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
    soup_message_headers_append(headers, "Vary", "Origin");
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Range");
    soup_message_headers_append(headers, "Access-Control-Expose-Headers",
                                "Content-Type, Content-Length, Content-Range, Accept-Ranges");
}

// Finishes `request` with `status`, the headers and the body `stream` holds (which it takes). `length` is the
// Content-Length: the body's, or for HEAD the one GET would send (the stream is then empty).
void respond(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& type,
             GInputStream* stream, std::uint64_t length, bool head, SoupMessageHeaders* headers) {
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, head ? 0 : static_cast<gint64>(length));
    webkit_uri_scheme_response_set_status(response, status, reason);
    if (!type.empty()) {
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        soup_message_headers_append(headers, "Content-Type", type.c_str());
    }
    soup_message_headers_replace(headers, "Content-Length", std::to_string(length).c_str());
    add_cors(headers);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

GInputStream* empty_stream() {
    return g_memory_input_stream_new();
}

void respond_text(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    respond(request, status, reason, "text/plain; charset=utf-8", stream, text.size(), false,
            soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
}

// On a worker, for a format the web view is handed a picture of, or a picture asked to fit a screen: the
// whole file read from the checked descriptor and decoded (a picture that fits already goes as it is).
// Range requests get the whole picture (a server may answer them with 200).
void prepare_rendition(FileRequest& r) {
    const std::uint64_t size = r.file.size;
    ReadFile file = ReadFile::adopt(r.file.release(), size);
    auto bytes = file.read_at(0, static_cast<std::size_t>(size));
    if (bytes && r.fit && picture_fits(r.path, *bytes, *r.fit)) {
        r.headers.emplace_back("Cache-Control", "no-cache");
        r.count = bytes->size();
        r.rendition = std::move(*bytes);
        return;
    }
    Result<Rendition> picture = bytes ? web_rendition(r.path, *bytes, r.fit.value_or(kRenditionSide))
                                      : Result<Rendition>(std::unexpected(bytes.error()));
    if (!picture) {
        r.status = 415;
        r.reason = "Unsupported Media Type";
        r.text = picture.error();
        return;
    }
    r.headers.emplace_back("Cache-Control", "no-cache");
    r.type = std::string(picture->content_type);
    r.count = picture->bytes.size();
    r.rendition = std::move(picture->bytes);
}

// On a worker: open and check the file, and work out the status, headers and the span of the body.
void prepare(FileRequest& r) {
    auto refuse = [&r](int status, const char* reason, std::string text) {
        r.status = status;
        r.reason = reason;
        r.text = std::move(text);
    };
    if (!r.admitted) return refuse(403, "Forbidden", "This file was not chosen by the user");
    auto opened = open_admitted(*r.admitted, r.path);
    if (!opened) return refuse(opened.error().status, opened.error().reason, opened.error().text);
    r.file = std::move(*opened);
    if (r.fit || needs_rendition(r.path)) return prepare_rendition(r);
    const std::uint64_t size = r.file.size;

    r.headers.emplace_back("Accept-Ranges", "bytes");
    r.headers.emplace_back("Cache-Control", "no-cache");
    const RangeRequest range = r.has_range ? parse_range(r.range_header, size) : RangeRequest{};
    if (range.kind == RangeKind::Unsatisfiable) {
        r.status = 416;
        r.reason = "Range Not Satisfiable";
        r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    r.count = size;
    if (range.kind == RangeKind::Satisfiable) {
        r.first = range.range.first;
        r.count = range.range.last - range.range.first + 1;
        r.status = 206;
        r.reason = "Partial Content";
        r.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.range.first) + "-" +
                                                    std::to_string(range.range.last) + "/" +
                                                    std::to_string(size));
    }
}

void prepare_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
    prepare(*static_cast<FileRequest*>(data));
    g_task_return_boolean(task, TRUE);
}

// The body of a prepared request: the rendition (handed over whole), or the span of the file. Either holds
// the answer's slot until it goes.
GInputStream* body_stream(FileRequest& r, std::uint64_t length) {
    if (!r.rendition) return range_stream_new(r.file.release(), r.first, length);
    auto* body = new std::vector<std::uint8_t>(std::move(*r.rendition));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer p) {
            delete static_cast<std::vector<std::uint8_t>*>(p);
            give_back_slot();
        },
        body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return stream;
}

// Back on the main thread: answer the request.
void on_prepared(GObject*, GAsyncResult* result, gpointer user) {
    auto* request = static_cast<WebKitURISchemeRequest*>(user);
    auto* r = static_cast<FileRequest*>(g_task_get_task_data(G_TASK(result)));
    if (!r->text.empty()) {
        respond_text(request, r->status, r->reason, r->text);
        give_back_slot();
    } else {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : r->headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        // HEAD answers the same headers as GET, without the body.
        const std::uint64_t length = r->status == 416 ? 0 : r->count;
        const bool body = !r->head && length > 0;
        respond(request, r->status, r->reason, r->type, body ? body_stream(*r, length) : empty_stream(),
                length, r->head, headers);
        if (!body) give_back_slot();
    }
    g_object_unref(request);
}

void on_file_request(WebKitURISchemeRequest* request, gpointer) {
    Host& host = the_host();
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    std::string m = method ? method : "GET";
    if (m == "OPTIONS") {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Access-Control-Max-Age", "600");
        return respond(request, 204, "No Content", "", empty_stream(), 0, false, headers);
    }
    if (m != "GET" && m != "HEAD")
        return respond_text(request, 405, "Method Not Allowed", "Method not allowed");

    auto path = path_from_file_url(webkit_uri_scheme_request_get_uri(request));
    if (!path) return respond_text(request, 400, "Bad Request", "Not a local-file address");
    auto type = image_content_type(*path);
    if (!type) return respond_text(request, 403, "Forbidden", "This file was not chosen by the user");

    auto* r = new FileRequest;
    r->head = m == "HEAD";
    r->path = *path;
    r->type = std::string(*type);
    r->fit = fit_side_from_file_url(webkit_uri_scheme_request_get_uri(request));
    r->admitted = host.files.find(*path);  // looked up here: the worker touches no shared state
    if (SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request))
        if (const char* value = soup_message_headers_get_one(in, "Range")) {
            r->has_range = true;
            r->range_header = value;
        }
    // The answer opens its file only once it has a slot.
    auto start = [request = static_cast<WebKitURISchemeRequest*>(g_object_ref(request)), r] {
        GTask* task = g_task_new(nullptr, nullptr, on_prepared, request);
        g_task_set_task_data(task, r, [](gpointer p) { delete static_cast<FileRequest*>(p); });
        g_task_run_in_thread(task, prepare_in_thread);
        g_object_unref(task);
    };
    if (answer_slots().take(start)) start();
}

}  // namespace

void register_file_scheme(Host& host) {
    register_secure_scheme(host, kFileScheme, on_file_request);
}

}  // namespace vellumo::host
