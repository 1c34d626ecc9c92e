/*
 * Turns a DeviceSource into a running capture stream whose buffers arrive as converted blocks at
 * the given sender. The factory calls choose_input_device each time a source is opened, and that
 * function branches to the computer's sound or to a microphone. Both branches build their
 * callbacks from the stream's configuration first, hand them to the host, and return a handle only
 * once the stream has started. The text helpers bring the wanted label and the host's device names
 * into one form, so that they can be compared for equality.
 */
#include "audio/source.hpp"

#include <locale.h>
#include <wctype.h>

#include "audio/convert.hpp"
#include "lib/base/log.hpp"

namespace morquel::audio {
namespace {

// The lead byte gives n, the number of bytes that follow it, or -1 when no sequence can start
// there. C3 A9 has n = 1: C3 leaves 3, and (3 << 6) | 0x29 is U+00E9.
std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        char32_t cp = n <= 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
        // i + n is the index of the sequence's last byte, so a sequence cut off by the end of the
        // text is refused before the loop reads past it.
        bool bad = n < 0 || i + static_cast<size_t>(n) >= s.size();
        for (int k = 1; !bad && k <= n; ++k) {
            auto d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((d >> 6) != 2) bad = true;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Only one byte is skipped, so the next one gets its own chance as a lead byte: C3 41
        // becomes U+FFFD followed by "A".
        if (bad) {
            out.push_back(0xFFFD);  // a broken byte stands alone
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<size_t>(n) + 1;
    }
    return out;
}

std::string encode_utf8(const std::u32string& s) {
    std::string out;
    for (char32_t cp : s) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // U+00E9 goes back to C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

locale_t utf8_locale() {
    // Made on the first call and kept for the life of the process, so lower-casing does not depend
    // on the locale the program runs in. It is null when the system cannot supply it.
    static locale_t loc = [] {
        locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

}  // namespace

std::string trim_unicode(std::string_view text) {
    auto cps = decode_utf8(text);
    // The second loop stops at b, so text that is all white space gives an empty string.
    size_t b = 0, e = cps.size();
    while (b < e && is_unicode_space(cps[b])) ++b;
    while (e > b && is_unicode_space(cps[e - 1])) --e;
    return encode_utf8(cps.substr(b, e - b));
}

std::string lower_unicode(std::string_view text) {
    auto cps = decode_utf8(text);
    locale_t loc = utf8_locale();
    for (auto& c : cps) {
        // ASCII needs no locale; without one, other letters keep their case on both sides of a
        // comparison.
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        } else if (loc) {
            c = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), loc));
        }
    }
    return encode_utf8(cps);
}

std::string wanted_device_name(std::string_view label) {
    std::string name = trim_unicode(label);
    // Only the first separator counts, and the part before it must be a known word: "Default - USB
    // - Mic" becomes "usb - mic", while "USB - Mic" keeps its first part.
    auto sep = name.find(" - ");
    if (sep != std::string::npos) {
        std::string first = lower_unicode(trim_unicode(name.substr(0, sep)));
        for (const char* w :
             {"standaard", "default", "communicatie", "communications", "communication", "standaardapparaat"}) {
            if (first == w) {
                name = trim_unicode(name.substr(sep + 3));
                break;
            }
        }
    }
    return lower_unicode(name);
}

// `wanted` must come in already trimmed and lower-cased, as wanted_device_name returns it; only
// the device's side is normalised here.
std::optional<platform::InputDevice> find_device(const std::vector<platform::InputDevice>& devices,
                                                 const std::string& wanted) {
    for (const auto& d : devices)
        if (lower_unicode(trim_unicode(d.name)) == wanted) return d;
    return std::nullopt;
}

namespace {

// The data callback converts each buffer to the track's blocks right on the
// audio thread; the error callback flags the stream as failed.
struct CaptureCallbacks {
    platform::DataCallback on_data;
    platform::ErrorCallback on_error;
};

CaptureCallbacks capture_callbacks(const platform::InputConfig& config, uint32_t target_rate, BlockSender sender,
                                   StreamErrorFlag error_flag) {
    auto converter = std::make_shared<CaptureConverter>();
    converter->format = config.format;
    converter->channels = config.channels;
    // Input samples per output sample: a 48000 Hz microphone and a 16000 Hz track give 3.0.
    converter->resampler.ratio = static_cast<double>(config.sample_rate) / static_cast<double>(target_rate);
    auto out = std::make_shared<Block>();
    auto sender_ptr = std::make_shared<BlockSender>(std::move(sender));
    // The callback shares ownership of the converter, the block and the sender, so they live as
    // long as the stream keeps the callback, and one converter serves all buffers of that stream.
    platform::DataCallback on_data = [converter, out, sender_ptr](const void* data, size_t bytes,
                                                                  platform::CaptureTime captured) {
        converter->convert(data, bytes, *out);
        if (!out->empty()) (void)sender_ptr->send(std::move(*out), captured);
        // After the move the block's contents are unspecified; clearing it gives the next buffer
        // an empty block to start from.
        out->clear();
    };
    platform::ErrorCallback on_error = [error_flag](const std::string& text) {
        log::error(log::source::kAudio, "audiostream-fout: " + text);
        // The flag is only raised here; stopping or rebuilding the stream is left to whoever holds
        // its other end.
        error_flag->store(true);
    };
    return {std::move(on_data), std::move(on_error)};
}

// The computer's sound comes from the host already in the track's format;
// it goes through the same converter as the microphone, which then only
// copies.
Result<SourceHandle> open_system_source(const DeviceSource& source, BlockSender sender, StreamErrorFlag error_flag) {
    if (!source.host || !source.host->captures_system_sound()) return Error(kSystemAudioRefusal);
    const platform::InputConfig config{source.target_rate, 1, platform::SampleFormat::I16};
    auto cb = capture_callbacks(config, source.target_rate, std::move(sender), std::move(error_flag));
    auto stream = source.host->build_system_stream(source.target_rate, std::move(cb.on_data), std::move(cb.on_error));
    if (!stream.ok()) return std::move(stream).error().context(kNoSystemSoundText);
    if (auto s = (*stream)->start(); !s.ok()) return std::move(s).error().context(kNoSystemSoundText);
    return SourceHandle{std::move(*stream)};
}

}  // namespace

// The device is looked up anew on every call, so a rebuild can fall back to the default microphone
// when the chosen one is gone, and find it again later.
Result<SourceHandle> choose_input_device(const DeviceSource& source, BlockSender sender, StreamErrorFlag error_flag) {
    if (source.is_system) return open_system_source(source, std::move(sender), std::move(error_flag));
    if (!source.host) return Error("geen microfoon gevonden");
    platform::AudioHost& host = *source.host;

    std::optional<platform::InputDevice> device;
    if (source.device_name) {
        std::string wanted = wanted_device_name(*source.device_name);
        if (!wanted.empty()) {
            auto list = host.input_devices();
            // A failed listing counts as no match and ends at the default microphone, not in an
            // error.
            if (list.ok()) device = find_device(*list, wanted);
        }
        // The log gets the label's length, not the label itself.
        if (!device)
            log::warn(log::source::kAudio, "gekozen microfoon niet gevonden; de standaardmicrofoon wordt gebruikt (" +
                                               std::to_string(source.device_name->size()) + " tekens)");
    }
    if (!device) {
        auto def = host.default_input_device();
        if (!def.ok()) return Error("geen microfoon gevonden");
        device = std::move(*def);
    }

    auto config = host.default_input_config(*device);
    if (!config.ok()) return std::move(config).error().context("default microfoon-config ophalen");

    // The converter and the stream must be given the same configuration, since the converter reads
    // the raw bytes by its format and channel count.
    auto cb = capture_callbacks(*config, source.target_rate, std::move(sender), std::move(error_flag));
    auto stream = host.build_input_stream(*device, *config, std::move(cb.on_data), std::move(cb.on_error));
    if (!stream.ok()) return Error(audio_error_message(stream.error().context("input-stream bouwen").full()));
    if (auto s = (*stream)->start(); !s.ok())
        return Error(audio_error_message("audiostream starten: " + s.error().full()));
    return SourceHandle{std::move(*stream)};
}

SourceFactory make_source_factory(DeviceSource source) {
    // The factory keeps its own copy of the source and can be called repeatedly, but the host is a
    // plain pointer and must still exist at each call.
    return [source](BlockSender sender, StreamErrorFlag flag) {
        return choose_input_device(source, std::move(sender), std::move(flag));
    };
}

}  // namespace morquel::audio
