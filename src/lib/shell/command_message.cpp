/*
 * Parses a command message while it streams in, without building a Json value for each byte of a
 * large byte list. An array directly under "args" is gathered in a plain buffer and becomes a
 * binary value if it holds only numbers from 0 to 255; otherwise leave_bytes turns it back into an
 * ordinary array midway. restore_byte_lists does the reverse for arguments that should be number
 * lists after all.
 */
#include "lib/shell/command_message.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace morquel {
namespace {

// Returning false from a callback stops the parser, and failure then holds the text for the
// caller.
class MessageReader final : public nlohmann::json_sax<Json> {
public:
    Json root;
    std::string failure;

    bool null() override { return scalar(Json(nullptr)); }
    bool boolean(bool v) override { return scalar(Json(v)); }
    bool number_integer(number_integer_t v) override {
        if (bytes_ && v >= 0 && v <= 255) return byte(static_cast<std::uint8_t>(v));
        return scalar(Json(v));
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (bytes_ && v <= 255) return byte(static_cast<std::uint8_t>(v));
        return scalar(Json(v));
    }
    bool number_float(number_float_t v, const string_t&) override { return scalar(Json(v)); }
    bool string(string_t& v) override { return scalar(Json(std::move(v))); }
    bool binary(binary_t& v) override { return scalar(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override {
        // Must run before place, so that the object lands inside the argument array and not in its
        // stead.
        leave_bytes();
        stack_.push_back({place(Json::object()), {}, {}});
        return true;
    }
    bool key(string_t& k) override {
        auto& top = stack_.back();
        // Refused because assigning through the key would otherwise let the last value silently
        // replace the earlier one.
        if (!top.keys.insert(k).second) {
            failure = "sleutel `" + k + "` komt dubbel voor";
            return false;
        }
        top.key = std::move(k);
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        leave_bytes();
        // No frame is pushed for a byte array, so end_array has nothing to pop for it. An empty
        // array stays in this mode and ends as an empty binary value.
        if (at_argument()) {
            bytes_ = true;
            buf_.clear();
            return true;
        }
        stack_.push_back({place(Json::array()), {}, {}});
        return true;
    }
    bool end_array() override {
        if (bytes_) {
            bytes_ = false;
            place(Json::binary(std::move(buf_)));
            buf_ = {};
            return true;
        }
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        failure = std::string("ongeldige JSON: ") + e.what();
        return false;
    }

private:
    struct Frame {
        // Points into root's tree; keys and key are used for objects only.
        Json* value;
        std::set<std::string> keys;
        std::string key;
    };
    std::vector<Frame> stack_;
    bool bytes_ = false;  // inside an argument array that holds only bytes so far
    std::vector<std::uint8_t> buf_;

    // Directly under {"args": {...}} of the top-level object.
    bool at_argument() const {
        // Exactly two open containers means deeper arrays, such as the inner one of [[1]], are
        // read the ordinary way.
        return stack_.size() == 2 && stack_[0].value->is_object() && stack_[0].key == "args" &&
               stack_[1].value->is_object();
    }

    // A parent never grows while a child is open, so these pointers hold.
    Json* place(Json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        auto& top = stack_.back();
        if (top.value->is_array()) {
            top.value->push_back(std::move(v));
            return &top.value->back();
        }
        auto& slot = (*top.value)[top.key];
        slot = std::move(v);
        return &slot;
    }

    // Something other than a byte in an argument array: from here on it is an
    // ordinary array, holding the bytes read so far as numbers.
    void leave_bytes() {
        if (!bytes_) return;
        bytes_ = false;
        Json array = Json::array();
        for (auto b : buf_) array.push_back(b);
        buf_ = {};
        // Supplies the frame that start_array left out, so end_array can pop it. For [1, 2, "x"]
        // the array [1, 2] is placed here and "x" is then appended to it.
        stack_.push_back({place(std::move(array)), {}, {}});
    }

    bool byte(std::uint8_t b) {
        buf_.push_back(b);
        return true;
    }
    bool scalar(Json v) {
        leave_bytes();
        place(std::move(v));
        return true;
    }
};

}  // namespace

Result<Json> parse_command_message(std::string_view text) {
    MessageReader reader;
    bool ok = false;
    try {
        // The final true makes the parser refuse text after the JSON value.
        ok = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true);
    } catch (const Json::exception& e) {
        return Error(std::string("ongeldige JSON: ") + e.what());
    }
    if (!ok) return Error(reader.failure.empty() ? std::string("ongeldige JSON") : reader.failure);
    return std::move(reader.root);
}

void restore_byte_lists(Json& args) {
    if (!args.is_object()) return;
    // Looking at the direct members is enough, because the reader makes binary values at that
    // level only.
    for (auto& value : args) {
        if (!value.is_binary()) continue;
        Json array = Json::array();
        for (auto b : value.get_binary()) array.push_back(b);
        value = std::move(array);
    }
}

}  // namespace morquel
