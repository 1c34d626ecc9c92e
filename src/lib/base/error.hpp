#pragma once
// Errors as a chain of Dutch context texts, outermost first. A link may carry a
// typed kind (a sync error kind, say) that callers look for by type, never by text.
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace morquel {

struct ErrorKind {
    virtual ~ErrorKind() = default;
};

class Error {
public:
    struct Link {
        std::string text;
        std::shared_ptr<const ErrorKind> kind;
    };

    Error() = default;
    explicit Error(std::string text) { links_.push_back({std::move(text), nullptr}); }
    Error(std::string text, std::shared_ptr<const ErrorKind> kind) {
        links_.push_back({std::move(text), std::move(kind)});
    }
    template <class K, class = std::enable_if_t<std::is_base_of_v<ErrorKind, K>>>
    static Error of_kind(std::string text, K kind) {
        return Error(std::move(text), std::make_shared<K>(std::move(kind)));
    }

    // Adds an outer context text: "context: cause".
    Error context(std::string text) && {
        links_.insert(links_.begin(), Link{std::move(text), nullptr});
        return std::move(*this);
    }
    Error context(std::string text) const& {
        Error copy = *this;
        return std::move(copy).context(std::move(text));
    }

    // Every text, outermost first, joined with ": " (the "{:#}" form).
    std::string full() const;
    // The outermost text only (the "{}" form).
    std::string outer() const { return links_.empty() ? std::string() : links_.front().text; }
    const std::vector<Link>& links() const { return links_; }

    template <class K>
    const K* find() const {
        for (const auto& l : links_)
            if (auto* k = dynamic_cast<const K*>(l.kind.get())) return k;
        return nullptr;
    }
    template <class K>
    bool is() const {
        return find<K>() != nullptr;
    }

private:
    std::vector<Link> links_;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
    template <class U,
              class = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Error> &&
                                       !std::is_same_v<std::decay_t<U>, Result>>>
    Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const Error& error() const& { return std::get<1>(v_); }
    Error&& error() && { return std::get<1>(std::move(v_)); }

    Result context(std::string text) && {
        if (ok()) return std::move(*this);
        return std::move(std::get<1>(v_)).context(std::move(text));
    }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : err_(std::move(error)) {}
    bool ok() const { return !err_.has_value(); }
    explicit operator bool() const { return ok(); }
    void value() const {}
    const Error& error() const& { return *err_; }
    Error&& error() && { return std::move(*err_); }
    Result context(std::string text) && {
        if (ok()) return {};
        return std::move(*err_).context(std::move(text));
    }

private:
    std::optional<Error> err_;
};

using Status = Result<void>;

inline Status ok() { return {}; }

// The system's error text for an errno value (strerror with the number, as the
// standard library words it).
std::string os_error_text(int errnum);
// An error from the system: its text, and the errno value for callers that must
// tell a missing file from one that could not be read just now.
struct OsErrorKind : ErrorKind {
    explicit OsErrorKind(int e) : errnum(e) {}
    int errnum;
};
Error os_error(int errnum);

}  // namespace morquel

#define MQ_CAT_(a, b) a##b
#define MQ_CAT(a, b) MQ_CAT_(a, b)

// MQ_TRY(auto x, expr): on error, return it from the enclosing function.
#define MQ_TRY(decl, expr)                                                           \
    auto MQ_CAT(mq_r_, __LINE__) = (expr);                                           \
    if (!MQ_CAT(mq_r_, __LINE__)) return std::move(MQ_CAT(mq_r_, __LINE__)).error(); \
    decl = std::move(MQ_CAT(mq_r_, __LINE__)).value()

// MQ_CHECK(expr): for Status-returning calls.
#define MQ_CHECK(expr)                               \
    do {                                             \
        auto mq_s_ = (expr);                         \
        if (!mq_s_) return std::move(mq_s_).error(); \
    } while (0)
