// Switches the process to a locale whose decimal separator is a comma for as long as the
// object lives, to show that numbers are read and printed with a full stop regardless.
#pragma once

#include <clocale>
#include <cstring>
#include <string>

namespace kalvor::test {

class CommaLocale {
public:
    CommaLocale()
    {
        if (const char *current = std::setlocale(LC_ALL, nullptr)) previous_ = current;
        for (const char *candidate : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "de_DE@euro",
                                      "fr_FR.UTF-8", "fr_FR.utf8", "fr_FR", "German_Germany"}) {
            if (std::setlocale(LC_ALL, candidate) != nullptr && uses_decimal_comma()) {
                name_ = candidate;
                return;
            }
        }
        std::setlocale(LC_ALL, previous_.c_str());
    }
    ~CommaLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    CommaLocale(const CommaLocale &) = delete;
    CommaLocale &operator=(const CommaLocale &) = delete;

    // False when no such locale is installed (generate one with
    // `localedef -i de_DE -f UTF-8 de_DE.UTF-8`).
    bool active() const { return !name_.empty(); }
    const std::string &name() const { return name_; }

    static bool uses_decimal_comma()
    {
        const std::lconv *const conventions = std::localeconv();
        return conventions != nullptr && std::strcmp(conventions->decimal_point, ",") == 0;
    }

private:
    std::string previous_ = "C";
    std::string name_;
};

} // namespace kalvor::test
