#pragma once
// Events for the page, held until the current document listens for their name.
// Without this, an event sent during start-up (before the page has loaded its
// listeners) would be lost.
#include <cstddef>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/json.hpp"

namespace morquel::platform::gtk {

class EventQueue {
public:
    using Event = std::pair<std::string, Json>;
    static constexpr std::size_t kKeptPerName = 64;

    // True when the event may go to the page now; otherwise it is kept.
    bool offer(std::string_view name, const Json& payload);
    // The page listens for this name: what was kept for it, oldest first.
    std::vector<Event> listen(std::string_view name);
    // A new document: nothing listens any more; kept events stay.
    void new_document() { listening_.clear(); }
    std::size_t kept() const;

private:
    std::set<std::string, std::less<>> listening_;
    std::map<std::string, std::deque<Json>, std::less<>> kept_;
};

}  // namespace morquel::platform::gtk
