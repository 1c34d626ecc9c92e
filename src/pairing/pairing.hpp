#pragma once
// Pairing this device with a Dorv (code and check code, the Dorv's certificate
// pinned, the device token stored) and unpairing it again.
#include <optional>
#include <string>

#include "lib/base/error.hpp"
#include "lib/base/json.hpp"
#include "lib/shell/app_state.hpp"

namespace morquel {

// No Dorv that supports the check code answers at this address; pairing then
// moves on to the next candidate address.
struct Onbereikbaar : ErrorKind {};

struct PairArgs {
    std::string code;
    std::string device_name;
    std::optional<std::string> base_url;
    std::optional<std::string> relay_url;
    std::optional<std::string> fingerprint;  // the check code as typed
};

// The answer {user_id, base_url, device_name, route}.
Result<Json> pair_device(App& app, const PairArgs& args);
Status unpair_device(App& app);

// The check code's hexadecimal digits, lower-cased (dashes and blanks ignored).
std::string check_code_digits(std::string_view typed);

inline constexpr const char* kPairBusyText =
    "Er loopt al een koppelpoging. Wacht tot die klaar is en probeer het daarna opnieuw.";

}  // namespace morquel
