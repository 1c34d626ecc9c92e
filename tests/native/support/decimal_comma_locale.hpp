#pragma once
// Switches the process's LC_NUMERIC to a Dutch locale (decimal comma), as GTK's
// setlocale(LC_ALL, "") does on a Dutch desktop, and back when it goes. Takes
// an installed one, or compiles nl_NL from the system's locale sources into a
// private folder when none is installed; `active()` is false when neither works.
#include <memory>
#include <string>

namespace morquel::test {

class DecimalCommaLocale {
public:
    DecimalCommaLocale();
    ~DecimalCommaLocale();
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    bool active() const { return active_; }

private:
    std::string before_;
    bool active_ = false;
};

}  // namespace morquel::test
