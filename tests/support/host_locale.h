#pragma once
// A user's locale set the way Qt and GTK hosts set theirs: LC_ALL in the environment and
// setlocale(LC_ALL, "") at start. When the machine lacks the locale it is compiled into a private
// folder with localedef and found through LOCPATH; when that cannot be done either, `active()` is
// false and `why()` says what is missing. The destructor puts the locale and the environment back.
//
// Two locales matter to us: a decimal-comma one (de_DE.UTF-8: printf and strtod change) and
// Turkish (tr_TR.UTF-8: the C library's case mapping turns "i" into a dotted capital).

#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace velmora::test
{
class HostLocale
{
public:
    // What makes the locale the one a test needs: true when its rules are in force.
    using Check = bool (*)();

    // `name` as in LC_ALL ("tr_TR.UTF-8"), `source` as localedef -i takes it ("tr_TR"), `rule`
    // saying what `check` tests, for the message when it fails.
    HostLocale(const char* name, const char* source, Check check, const char* rule)
        : localeName(name), sourceName(source), isInForce(check), ruleText(rule)
    {
        const char* current = std::setlocale(LC_ALL, nullptr);
        previousLocale = current != nullptr ? current : "C";
        remember("LC_ALL", previousAll);
        remember("LOCPATH", previousLocPath);
        setenv("LC_ALL", name, 1);
        if (!applied() && compilePrivately())
            applied();
        if (!isActive && reason.empty())
            reason = localeName + " is not installed and could not be generated (localedef -i " + sourceName
                     + " -f UTF-8)";
    }

    ~HostLocale()
    {
        restore("LC_ALL", previousAll);
        restore("LOCPATH", previousLocPath);
        std::setlocale(LC_ALL, previousLocale.c_str());
    }

    HostLocale(const HostLocale&) = delete;
    HostLocale& operator=(const HostLocale&) = delete;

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
        isActive = isInForce();
        if (!isActive)
        {
            reason = localeName + " does not " + ruleText + " here";
            std::setlocale(LC_ALL, previousLocale.c_str());
        }
        return isActive;
    }

    // One folder per test program for the locales it compiles, removed when it ends.
    static const std::string& privateFolder()
    {
        static const std::string folder = [] {
            char pattern[] = "/tmp/velmora-locale-XXXXXX";
            if (mkdtemp(pattern) == nullptr)
                return std::string();
            static std::string removeAtExit;
            removeAtExit = pattern;
            std::atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(removeAtExit, ignored);
            });
            return removeAtExit;
        }();
        return folder;
    }

    bool compilePrivately()
    {
        const std::string& folder = privateFolder();
        if (folder.empty() || !std::filesystem::exists("/usr/share/i18n/locales/" + sourceName))
            return false;
        const std::string made = folder + "/" + localeName;
        if (!std::filesystem::exists(made))
        {
            const std::string command =
                "localedef -c -i " + sourceName + " -f UTF-8 '" + made + "' >/dev/null 2>&1";
            // localedef -c exits with 1 on warnings and still writes the locale: whether it
            // worked shows below, in whether the locale is there.
            const int status = std::system(command.c_str());
            static_cast<void>(status);
        }
        if (!std::filesystem::exists(made))
            return false;
        setenv("LOCPATH", folder.c_str(), 1);
        return true;
    }

    std::string localeName;
    std::string sourceName;
    Check isInForce;
    std::string ruleText;
    std::string previousLocale;
    std::optional<std::string> previousAll;
    std::optional<std::string> previousLocPath;
    std::string reason;
    bool isActive = false;
};

// Turkish: the C library upper-cases "i" to U+0130 and lower-cases "I" to U+0131.
class TurkishLocale : public HostLocale
{
public:
    static constexpr const char* kName = "tr_TR.UTF-8";
    TurkishLocale()
        : HostLocale(kName, "tr_TR", [] { return std::towupper(L'i') == 0x130 && std::towlower(L'I') == 0x131; },
                     "map the letter i to a dotted capital")
    {
    }
};
} // namespace velmora::test

// Enters the Turkish locale for the rest of the scope, or skips the test saying why it cannot.
#define VELMORA_UNDER_TURKISH_LOCALE(name)                                                                              \
    ::velmora::test::TurkishLocale name;                                                                                \
    if (!name.active())                                                                                                 \
    GTEST_SKIP() << name.why()
