#include "platform/linux/engine_settings.hpp"

#include <clocale>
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
    speak_dutch(context);
}

bool use_dutch_dates() {
    // Only the names of months and days and the first day of the week: numbers,
    // messages and the rest of the process keep the system's locale.
    for (const char* name : {"nl_NL.UTF-8", "nl_NL.utf8", "nl_BE.UTF-8", "nl_BE.utf8", "nl_NL", "nl_BE"})
        if (std::setlocale(LC_TIME, name)) return true;
    return false;
}

void speak_dutch(WebKitWebContext* context) {
    // The interface is Dutch whatever the system's locale: the engine's own
    // controls (the fields of a date input) and Intl follow this list.
    static const gchar* const languages[] = {"nl-NL", "nl", nullptr};
    webkit_web_context_set_preferred_languages(context, languages);
    // A date input's calendar is GTK's, drawn in this process from its locale.
    (void)use_dutch_dates();
}

}  // namespace morquel::platform::gtk
