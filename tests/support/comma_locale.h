#pragma once
// A decimal-comma locale set the way Qt and GTK hosts set theirs: LC_ALL in the environment and
// setlocale(LC_ALL, "") at start. When the machine lacks de_DE.UTF-8 it is compiled into a private
// folder with localedef and found through LOCPATH; when that cannot be done either, `active()` is
// false and `why()` says what is missing. The destructor puts the locale and the environment back.

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::test
{
class CommaLocale
{
public:
    static constexpr const char* kName = "de_DE.UTF-8";

    CommaLocale()
    {
        const char* current = std::setlocale(LC_ALL, nullptr);
        previousLocale = current != nullptr ? current : "C";
        remember("LC_ALL", previousAll);
        remember("LOCPATH", previousLocPath);
        setenv("LC_ALL", kName, 1);
        if (!applied() && compilePrivately())
            applied();
        if (!isActive && reason.empty())
            reason = std::string(kName) + " is not installed and could not be generated (localedef -i de_DE -f UTF-8)";
    }

    ~CommaLocale()
    {
        restore("LC_ALL", previousAll);
        restore("LOCPATH", previousLocPath);
        std::setlocale(LC_ALL, previousLocale.c_str());
    }

    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool active() const { return isActive; }
    const std::string& why() const { return reason; }

private:
    static void remember(const char* name, std::optional<std::string>& into)
    {
        if (const char* value = std::getenv(name))
            into = value;
    }
    static void restore(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    bool applied()
    {
        if (std::setlocale(LC_ALL, "") == nullptr)
            return false;
        const std::lconv* numbers = std::localeconv();
        isActive = numbers != nullptr && std::string(numbers->decimal_point) == ",";
        if (!isActive)
        {
            reason = std::string(kName) + " does not use a decimal comma here";
            std::setlocale(LC_ALL, previousLocale.c_str());
        }
        return isActive;
    }

    // Compiled once per test program, removed when it ends.
    static const std::string& privateLocales()
    {
        static const std::string folder = [] {
            char pattern[] = "/tmp/velmora-locale-XXXXXX";
            if (!std::filesystem::exists("/usr/share/i18n/locales/de_DE") || mkdtemp(pattern) == nullptr)
                return std::string();
            const std::string made = pattern;
            const std::string command = "localedef -c -i de_DE -f UTF-8 '" + made + "/" + kName + "' >/dev/null 2>&1";
            // localedef -c exits with 1 on warnings and still writes the locale: whether it
            // worked shows below, in whether the locale is there.
            const int status = std::system(command.c_str());
            static_cast<void>(status);
            static std::string removeAtExit;
            removeAtExit = made;
            std::atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(removeAtExit, ignored);
            });
            return std::filesystem::exists(made + "/" + kName) ? made : std::string();
        }();
        return folder;
    }

    static bool compilePrivately()
    {
        const std::string& folder = privateLocales();
        if (folder.empty())
            return false;
        setenv("LOCPATH", folder.c_str(), 1);
        return true;
    }

    std::string previousLocale;
    std::optional<std::string> previousAll;
    std::optional<std::string> previousLocPath;
    std::string reason;
    bool isActive = false;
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
