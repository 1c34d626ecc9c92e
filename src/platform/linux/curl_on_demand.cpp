// libcurl, loaded when it is first called in place of when the program starts.
// Linked into the app only: these definitions of the libcurl functions the
// program calls take the place of the library's, and open it on first use.
// The library and the dozen it pulls in (HTTP/2, LDAP, SSH, IDN, Kerberos)
// would otherwise be loaded and relocated before the window could draw,
// while nothing speaks HTTPS that early: the sync loop and the update check
// wait first, and pairing waits for the user.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>

#include "platform/linux/on_demand.hpp"

namespace {

// The functions the program calls, without their "curl_" in front.
// clang-format off
#define MORQUEL_CURL_FUNCTIONS(F) \
    F(easy_cleanup) F(easy_getinfo) F(easy_init) F(easy_perform) F(easy_setopt) F(easy_strerror) \
    F(free) F(global_init) \
    F(share_cleanup) F(share_init) F(share_setopt) \
    F(slist_append) F(slist_free_all) \
    F(url) F(url_cleanup) F(url_get) F(url_set)
// clang-format on

struct Curl {
    bool loaded = false;
#define MORQUEL_MEMBER(name) decltype(&curl_##name) name = nullptr;
    MORQUEL_CURL_FUNCTIONS(MORQUEL_MEMBER)
#undef MORQUEL_MEMBER
};

// curl_url_get's handle is const in newer libcurl headers: taken from the header.
template <class>
struct FirstArg;
template <class R, class A, class... B>
struct FirstArg<R (*)(A, B...)> {
    using type = A;
};
using UrlGetHandle = FirstArg<decltype(&curl_url_get)>::type;

// Without the library every call fails the way libcurl reports a failed
// start, and the log says why once.
const Curl& curl() {
    static const Curl table = [] {
        using morquel::platform::find_function;
        Curl f;
        f.loaded = morquel::platform::open_on_demand("libcurl.so.4", [&f](void* lib) {
#define MORQUEL_FIND(name) &&find_function(lib, "curl_" #name, f.name)
            return true MORQUEL_CURL_FUNCTIONS(MORQUEL_FIND);
#undef MORQUEL_FIND
        });
        return f.loaded ? f : Curl{};
    }();
    return table;
}

}  // namespace

extern "C" {

// The option before the "..." is libcurl's own enum, as in its declarations;
// clang cannot tell that an enum's promotion leaves its type as it was.
#pragma GCC diagnostic ignored "-Wvarargs"

void curl_easy_cleanup(CURL* h) {
    if (curl().loaded) curl().easy_cleanup(h);
}

CURL* curl_easy_init() { return curl().loaded ? curl().easy_init() : nullptr; }

CURLcode curl_easy_perform(CURL* h) { return curl().loaded ? curl().easy_perform(h) : CURLE_FAILED_INIT; }

// The one argument after the option is of the type the option's number says,
// as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
    if (!curl().loaded) return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, option);
    CURLcode r;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        r = curl().easy_setopt(h, option, va_arg(ap, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        r = curl().easy_setopt(h, option, va_arg(ap, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        r = curl().easy_setopt(h, option, va_arg(ap, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        r = curl().easy_setopt(h, option, va_arg(ap, curl_off_t));
    else
        r = curl().easy_setopt(h, option, va_arg(ap, void*));
    va_end(ap);
    return r;
}

// Every piece of information is written through the one pointer given.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
    if (!curl().loaded) return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, info);
    CURLcode r = curl().easy_getinfo(h, info, va_arg(ap, void*));
    va_end(ap);
    return r;
}

const char* curl_easy_strerror(CURLcode code) {
    return curl().loaded ? curl().easy_strerror(code) : "libcurl niet geladen";
}

void curl_free(void* p) {
    if (curl().loaded) curl().free(p);
}

CURLcode curl_global_init(long flags) { return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT; }

CURLSH* curl_share_init() { return curl().loaded ? curl().share_init() : nullptr; }

CURLSHcode curl_share_cleanup(CURLSH* s) { return curl().loaded ? curl().share_cleanup(s) : CURLSHE_INVALID; }

// As libcurl reads them: the lock functions are functions, the user data a
// pointer, and what is shared or no longer shared an int.
CURLSHcode curl_share_setopt(CURLSH* s, CURLSHoption option, ...) {
    if (!curl().loaded) return CURLSHE_INVALID;
    va_list ap;
    va_start(ap, option);
    CURLSHcode r;
    switch (option) {
        case CURLSHOPT_LOCKFUNC:
        case CURLSHOPT_UNLOCKFUNC: r = curl().share_setopt(s, option, va_arg(ap, void (*)())); break;
        case CURLSHOPT_USERDATA: r = curl().share_setopt(s, option, va_arg(ap, void*)); break;
        default: r = curl().share_setopt(s, option, va_arg(ap, int)); break;
    }
    va_end(ap);
    return r;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    return curl().loaded ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (curl().loaded) curl().slist_free_all(list);
}

CURLU* curl_url() { return curl().loaded ? curl().url() : nullptr; }

void curl_url_cleanup(CURLU* u) {
    if (curl().loaded) curl().url_cleanup(u);
}

CURLUcode curl_url_get(UrlGetHandle u, CURLUPart what, char** part, unsigned int flags) {
    return curl().loaded ? curl().url_get(u, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* u, CURLUPart what, const char* part, unsigned int flags) {
    return curl().loaded ? curl().url_set(u, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
