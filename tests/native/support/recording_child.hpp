#pragma once
// The recording half of the tests that start themselves as a child process:
// a primary instance that records the real audio server's microphone into
// `dir` and leaves its recording's id in `dir`/"started" for the parent.
// Header-only: it needs the Linux audio layer, so only platform tests use it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "audio/recorder.hpp"
#include "lib/shell/app_state.hpp"
#include "platform/linux/audio_pulse.hpp"

namespace morquel::test {

// `app` comes with its desktop (and keychain, if the child needs one) set.
// Ends the process with code 3 when the recording does not start.
inline void start_child_recording(App& app, const std::string& dir) {
    static auto host = platform::make_pulse_audio_host();
    app.audio = host.get();
    app.state = std::make_shared<AppState>();
    app.state->data_dir = dir;
    app.state->is_primary = true;
    RecordingMeta meta;
    meta.capture_system = false;
    auto r = start_recording_capture(app, meta, std::string("Testmicrofoon"));
    if (!r.ok()) {
        std::fprintf(stderr, "start failed: %s\n", r.error().full().c_str());
        std::_Exit(3);
    }
    std::ofstream(dir + "/started") << r->local_id;
}

}  // namespace morquel::test
