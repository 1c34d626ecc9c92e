#pragma once
// The web engine's settings that cost memory without serving this app.
#include <webkit2/webkit2.h>

#include <filesystem>

namespace morquel::platform::gtk {

// Whether the machine has a GPU the engine can render with: a DRM render node
// ("renderD…") in `dri_dir`.
bool has_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

// The app's pages come from memory and it never goes back or forward, so the
// engine keeps small resource caches and no back-forward cache; without a GPU
// it draws without compositing (in software, a GL compositor only adds memory).
void apply_engine_settings(WebKitWebContext* context, WebKitSettings* settings, bool gpu);

}  // namespace morquel::platform::gtk
