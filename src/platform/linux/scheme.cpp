/*
 * Answers requests for our scheme from the asset provider in memory. Each request passes the
 * origin and method checks first, then its path is unescaped and looked up, and the result goes to
 * WebKit as a stream with its headers. A request that fails a step is finished with an error, so
 * WebKit gets an answer on every path. The SchemeServer travels as the raw user data of the
 * callback.
 */
#include "platform/linux/scheme.hpp"

#include <cstring>

#include "lib/base/log.hpp"
#include "platform/linux/origin.hpp"

namespace morquel::platform::gtk {
namespace {

void fail(WebKitURISchemeRequest* request, const char* text) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* server = static_cast<SchemeServer*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!uri || !is_our_uri(uri)) return fail(request, "onbekende herkomst");
    if (method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
        return fail(request, "alleen GET");
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // Lookup uses the decoded name: "/a%20b.js" asks for "/a b.js". An invalid escape gives null,
    // which the next lines turn into index.html, just as for an empty path.
    char* path = g_uri_unescape_string(raw_path && *raw_path ? raw_path : "/", nullptr);
    std::string p = path ? path : "/";
    g_free(path);
    if (p == "/") p = "/index.html";

    auto found = server->assets ? server->assets(p) : std::nullopt;
    if (!found) return fail(request, "bestand niet gevonden");

    // The string moves to the heap so that the bytes can point into it without a copy. WebKit may
    // read the stream after this function has returned, so the free function deletes the string
    // only when the last reference to the bytes goes.
    auto* body = new std::string(std::move(found->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, found->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", found->mime.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // A prefix test, so a type with parameters such as "text/html; charset=utf-8" gets the policy
    // too.
    if (found->mime.rfind("text/html", 0) == 0)
        soup_message_headers_append(headers, "Content-Security-Policy", server->page_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only our own references: the response holds the stream and the stream holds the
    // bytes for as long as they are needed.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_scheme(WebKitWebContext* context, SchemeServer* server) {
    webkit_web_context_register_uri_scheme(context, kScheme, serve, server, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
}

}  // namespace morquel::platform::gtk
