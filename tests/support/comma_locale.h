#pragma once
// A decimal-comma locale set the way Qt and GTK hosts set theirs (host_locale.h): printf and
// strtod write and read "0,5" under it.

#include "support/host_locale.h"

#include <string>
#include <vector>

namespace velmora::test
{
class CommaLocale : public HostLocale
{
public:
    static constexpr const char* kName = "de_DE.UTF-8";
    CommaLocale()
        : HostLocale(kName, "de_DE",
                     [] {
                         const std::lconv* numbers = std::localeconv();
                         return numbers != nullptr && std::string(numbers->decimal_point) == ",";
                     },
                     "use a decimal comma")
    {
    }
};

// Texts made under the C locale against the same texts made under a comma locale: every line
// the same (the first ten that differ are named).
inline void expectSameLines(const std::vector<std::string>& underC, const std::vector<std::string>& underComma)
{
    ASSERT_EQ(underC.size(), underComma.size());
    int differing = 0;
    for (size_t i = 0; i < underC.size(); ++i)
        if (underC[i] != underComma[i] && ++differing <= 10)
            ADD_FAILURE() << "C: " << underC[i] << "\ncomma locale: " << underComma[i];
    EXPECT_EQ(differing, 0);
}
} // namespace velmora::test

// Enters the comma locale for the rest of the scope, or skips the test saying why it cannot.
#define VELMORA_UNDER_COMMA_LOCALE(name)                                                                                \
    ::velmora::test::CommaLocale name;                                                                                  \
    if (!name.active())                                                                                                 \
    GTEST_SKIP() << name.why()
