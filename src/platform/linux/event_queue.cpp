/*
 * Holds events back by name: offer() keeps a payload until listen() is called for that name, which
 * hands over what was kept and lets later events straight through.
 */
#include "platform/linux/event_queue.hpp"

namespace morquel::platform::gtk {

bool EventQueue::offer(std::string_view name, const Json& payload) {
    if (listening_.count(name)) return true;
    auto it = kept_.find(name);
    if (it == kept_.end()) it = kept_.emplace(std::string(name), std::deque<Json>{}).first;
    // A page that never listens must not make us grow without end.
    if (it->second.size() >= kKeptPerName) it->second.pop_front();
    // With 64 payloads kept, the 65th first pushes out the oldest, so 64 remain.
    it->second.push_back(payload);
    return false;
}

std::vector<EventQueue::Event> EventQueue::listen(std::string_view name) {
    listening_.emplace(name);
    std::vector<Event> out;
    auto it = kept_.find(name);
    if (it == kept_.end()) return out;
    for (auto& p : it->second) out.emplace_back(std::string(name), std::move(p));
    kept_.erase(it);
    return out;
}

std::size_t EventQueue::kept() const {
    std::size_t n = 0;
    for (const auto& [_, q] : kept_) n += q.size();
    return n;
}

}  // namespace morquel::platform::gtk
