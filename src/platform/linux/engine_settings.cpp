#include "platform/linux/engine_settings.hpp"

#include <string>
#include <system_error>

namespace morquel::platform::gtk {

bool has_render_node(const std::filesystem::path& dri_dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
    return false;
}

void apply_engine_settings(WebKitWebContext* context, WebKitSettings* settings, bool gpu) {
    // The smallest model that still keeps what the page preloads for its own
    // use (the document viewer's model drops it, and every module is then
    // fetched twice).
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    if (!gpu) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace morquel::platform::gtk
