#pragma once
// The web engine's settings: what costs memory without serving this app, and
// the language it speaks.
#include <webkit2/webkit2.h>

#include <filesystem>

namespace morquel::platform::gtk {

// Whether the machine has a GPU the engine can render with: a DRM render node
// ("renderD…") in `dri_dir`.
bool has_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

// The app's pages come from memory and it never goes back or forward, so the
// engine keeps small resource caches and no back-forward cache; without a GPU
// it draws without compositing (in software, a GL compositor only adds memory).
// It also tells the engine its language (speak_dutch).
void apply_engine_settings(WebKitWebContext* context, WebKitSettings* settings, bool gpu);

// The page and the engine's own controls speak Dutch whatever the system's
// locale: the web context prefers nl-NL, and this process's dates (GTK draws a
// date input's calendar) take a Dutch locale when the system has one.
void speak_dutch(WebKitWebContext* context);

// LC_TIME of the first Dutch locale the system has; false when it has none.
bool use_dutch_dates();

}  // namespace morquel::platform::gtk
