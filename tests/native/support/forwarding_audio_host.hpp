#pragma once

#include <memory>
#include <vector>

#include "platform/audio.hpp"

namespace morquel::test {

// Passes the microphone's calls to another host, so that a test host overrides
// only the call it watches or holds. The computer's sound is not passed on:
// a host that should capture it says so itself (`ForwardingAudioHost` then
// stands for a host without it, as the macOS build without its option is).
class ForwardingAudioHost : public platform::AudioHost {
public:
    explicit ForwardingAudioHost(platform::AudioHost& inner) : inner_(inner) {}
    Result<std::vector<platform::InputDevice>> input_devices() override { return inner_.input_devices(); }
    Result<platform::InputDevice> default_input_device() override { return inner_.default_input_device(); }
    Result<platform::InputConfig> default_input_config(const platform::InputDevice& d) override {
        return inner_.default_input_config(d);
    }
    Result<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::InputDevice& d,
                                                                      const platform::InputConfig& c,
                                                                      platform::DataCallback on_data,
                                                                      platform::ErrorCallback on_error) override {
        return inner_.build_input_stream(d, c, std::move(on_data), std::move(on_error));
    }

protected:
    platform::AudioHost& inner_;
};

}  // namespace morquel::test
