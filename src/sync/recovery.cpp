#include "sync/recovery.hpp"

namespace morquel {
Result<std::vector<std::string>> recover_interrupted_recordings(const std::filesystem::path&) {
    return std::vector<std::string>{};
}
}  // namespace morquel
