#pragma once
// The one origin the webview shows: our own secure scheme with a fixed host.
#include <string>
#include <string_view>

namespace morquel::platform::gtk {

inline constexpr const char* kScheme = "morquel";
inline constexpr const char* kOrigin = "morquel://app";

// True for "morquel://app" and anything under "morquel://app/".
bool is_our_uri(std::string_view uri);
// "index.html" or "/index.html" -> "morquel://app/index.html".
std::string page_uri(std::string_view path);
// "http://127.0.0.1:8080/x?y" -> "http://127.0.0.1:8080"; empty when the text has no origin.
std::string origin_of(std::string_view uri);

}  // namespace morquel::platform::gtk
