// The local-file scheme ("vellumo-file://localhost/<encoded path>"): streams image files the user has chosen,
// answers Range requests with 206 and the CORS preflight, so the page can draw the pictures on a canvas.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/state.hpp"
#include "host/url_codec.hpp"
#include "imaging/io.hpp"

namespace vellumo::host {

namespace {

void add_cors(SoupMessageHeaders* headers) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Range");
    soup_message_headers_append(headers, "Access-Control-Expose-Headers",
                                "Content-Type, Content-Length, Content-Range, Accept-Ranges");
}

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view type,
             std::vector<std::uint8_t> body, SoupMessageHeaders* headers) {
    auto* owned = new std::vector<std::uint8_t>(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
        owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, status, reason);
    std::string type_text(type);
    if (!type_text.empty()) {
        webkit_uri_scheme_response_set_content_type(response, type_text.c_str());
        soup_message_headers_append(headers, "Content-Type", type_text.c_str());
    }
    add_cors(headers);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void respond_text(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& text) {
    respond(request, status, reason, "text/plain; charset=utf-8",
            std::vector<std::uint8_t>(text.begin(), text.end()),
            soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
}

Result<std::vector<std::uint8_t>> read_span(const std::string& path, std::uint64_t first,
                                            std::uint64_t count) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    std::vector<std::uint8_t> out(count);
    std::uint64_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd, out.data() + done, count - done, static_cast<off_t>(first + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fail(os_error_text(err));
        }
        if (n == 0) break;  // the file shrank meanwhile
        done += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return out;
}

void on_file_request(WebKitURISchemeRequest* request, gpointer) {
    Host& host = the_host();
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    std::string m = method ? method : "GET";
    if (m == "OPTIONS") {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Access-Control-Max-Age", "600");
        return respond(request, 204, "No Content", "", {}, headers);
    }
    if (m != "GET" && m != "HEAD")
        return respond_text(request, 405, "Method Not Allowed", "Method not allowed");

    auto path = path_from_file_url(webkit_uri_scheme_request_get_uri(request));
    if (!path) return respond_text(request, 400, "Bad Request", "Not a local-file address");
    auto type = image_content_type(*path);
    if (!type || !host.files.allows(*path))
        return respond_text(request, 403, "Forbidden", "This file was not chosen by the user");

    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) return respond_text(request, 404, "Not Found", os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return respond_text(request, 404, "Not Found", "Not a regular file");
    auto size = static_cast<std::uint64_t>(st.st_size);

    RangeRequest range;
    if (SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request))
        if (const char* value = soup_message_headers_get_one(in, "Range")) range = parse_range(value, size);

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    if (range.kind == RangeKind::Unsatisfiable) {
        std::string cr = "bytes */" + std::to_string(size);
        soup_message_headers_append(headers, "Content-Range", cr.c_str());
        return respond(request, 416, "Range Not Satisfiable", *type, {}, headers);
    }
    std::uint64_t first = 0, count = size;
    if (range.kind == RangeKind::Satisfiable) {
        first = range.range.first;
        count = range.range.last - range.range.first + 1;
    }
    std::vector<std::uint8_t> body;
    if (m == "GET") {
        auto bytes = read_span(*path, first, count);
        if (!bytes) {
            soup_message_headers_unref(headers);
            return respond_text(request, 500, "Internal Error", bytes.error());
        }
        body = std::move(*bytes);
    }
    if (range.kind == RangeKind::Satisfiable) {
        std::string cr = "bytes " + std::to_string(first) + "-" + std::to_string(first + body.size() - 1) +
                         "/" + std::to_string(size);
        soup_message_headers_append(headers, "Content-Range", cr.c_str());
        return respond(request, 206, "Partial Content", *type, std::move(body), headers);
    }
    respond(request, 200, "OK", *type, std::move(body), headers);
}

}  // namespace

void register_file_scheme(Host& host) {
    webkit_web_context_register_uri_scheme(host.context, std::string(kFileScheme).c_str(), on_file_request,
                                           nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(host.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kFileScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kFileScheme).c_str());
}

}  // namespace vellumo::host
