#include "lib/shell/command_message.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morquel {
namespace {

class MessageReader final : public nlohmann::json_sax<Json> {
public:
    Json root;
    std::string failure;

    bool null() override { return scalar(Json(nullptr)); }
    bool boolean(bool v) override { return scalar(Json(v)); }
    bool number_integer(number_integer_t v) override {
        if (in_bytes() && v >= 0 && v <= 255) return byte(static_cast<std::uint8_t>(v));
        return scalar(Json(v));
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (in_bytes() && v <= 255) return byte(static_cast<std::uint8_t>(v));
        return scalar(Json(v));
    }
    bool number_float(number_float_t v, const string_t&) override { return scalar(Json(v)); }
    bool string(string_t& v) override { return scalar(Json(std::move(v))); }
    bool binary(binary_t& v) override { return scalar(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override {
        if (bytes_) return nested(Json::object());
        stack_.push_back({place(Json::object()), {}, {}});
        return true;
    }
    bool key(string_t& k) override {
        if (bytes_) return true;
        auto& top = stack_.back();
        if (!top.keys.insert(k).second) {
            failure = "sleutel `" + k + "` komt dubbel voor";
            return false;
        }
        top.key = std::move(k);
        return true;
    }
    bool end_object() override {
        if (bytes_) return unnest();
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        if (bytes_) return nested(Json::array());
        if (at_argument()) {
            bytes_ = true;
            buf_.clear();
            bad_.reset();
            return true;
        }
        stack_.push_back({place(Json::array()), {}, {}});
        return true;
    }
    bool end_array() override {
        if (bytes_ && depth_ > 0) return unnest();
        if (bytes_) {
            bytes_ = false;
            if (bad_) place(Json::array({std::move(*bad_)}));
            else place(Json::binary(std::move(buf_)));
            buf_ = {};
            bad_.reset();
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
        Json* value;
        std::set<std::string> keys;
        std::string key;
    };
    std::vector<Frame> stack_;
    bool bytes_ = false;     // inside an argument array
    int depth_ = 0;          // containers nested inside it
    std::vector<std::uint8_t> buf_;
    std::optional<Json> bad_;

    bool in_bytes() const { return bytes_ && depth_ == 0 && !bad_; }

    // Directly under {"args": {...}} of the top-level object.
    bool at_argument() const {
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

    bool byte(std::uint8_t b) {
        buf_.push_back(b);
        return true;
    }
    bool scalar(Json v) {
        if (!bytes_) {
            place(std::move(v));
            return true;
        }
        if (depth_ == 0 && !bad_) bad_ = std::move(v);
        return true;
    }
    bool nested(Json kind) {
        if (depth_ == 0 && !bad_) bad_ = std::move(kind);
        ++depth_;
        return true;
    }
    bool unnest() {
        --depth_;
        return true;
    }
};

}  // namespace

Result<Json> parse_command_message(std::string_view text) {
    MessageReader reader;
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true);
    } catch (const Json::exception& e) {
        return Error(std::string("ongeldige JSON: ") + e.what());
    }
    if (!ok) return Error(reader.failure.empty() ? std::string("ongeldige JSON") : reader.failure);
    return std::move(reader.root);
}

}  // namespace morquel
