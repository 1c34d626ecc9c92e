#pragma once
// Serves our origin's files from the asset provider; pages carry the policy.
#include <webkit2/webkit2.h>

#include <string>

#include "platform/linux/gtk_app.hpp"

namespace morquel::platform::gtk {

struct SchemeServer {
    AssetProvider assets;
    std::string page_policy;  // Content-Security-Policy of every HTML answer
};

// Registers the scheme on the context as secure and CORS-enabled. The server
// must outlive the context.
void register_scheme(WebKitWebContext* context, SchemeServer* server);

}  // namespace morquel::platform::gtk
