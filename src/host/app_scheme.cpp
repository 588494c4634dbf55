// The app scheme ("vellumo://app/..."): the page's files from the embedded table.
#include <gio/gio.h>

#include "host/assets.hpp"
#include "host/state.hpp"
#include "host/url_codec.hpp"

namespace vellumo::host {

namespace {

// Scripts, styles and fonts only from the app itself; pictures also from the local-file scheme and data URLs;
// no connection anywhere else.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src vellumo:; style-src vellumo:; img-src vellumo: vellumo-file: data: "
    "blob:; "
    "font-src vellumo: data:; connect-src vellumo: vellumo-file:; media-src vellumo: vellumo-file:; "
    "base-uri 'none'; form-action 'none'; frame-src 'none'; object-src 'none'";

// Every failure is reported as G_IO_ERROR_NOT_FOUND, whatever its cause, with the given text as
// its message.
void finish_error(WebKitURISchemeRequest* request, const std::string& text) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
}

// Serves each request from the embedded table: it takes the path from the URL, looks up the asset
// (which falls back to index.html), unpacks it with Brotli, and answers 200.
void on_app_request(WebKitURISchemeRequest* request, gpointer) {
    std::string path = app_url_path(webkit_uri_scheme_request_get_uri(request));
    const Asset* asset = find_asset(embedded_assets(), path);
    // find_asset answers nullptr only when the table has no index.html.
    if (!asset) return finish_error(request, "The page is not part of this build");
    auto bytes = decompress(*asset);
    if (!bytes) return finish_error(request, bytes.error());

    std::string_view type = content_type_for(asset->path);
    // g_bytes_new copies the unpacked bytes, so the vector may be freed when this function
    // returns.
    GBytes* body = g_bytes_new(bytes->data(), bytes->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    std::string type_text(type);
    webkit_uri_scheme_response_set_content_type(response, type_text.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type_text.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The content security policy goes only on HTML responses, since it governs the document that
    // loads the scripts, styles and images.
    if (type.starts_with("text/html"))
        soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Releases this function's own references; each object was handed on to the request above.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

}  // namespace

void register_app_scheme(Host& host) {
    register_secure_scheme(host, kAppScheme, on_app_request);
}

}  // namespace vellumo::host
