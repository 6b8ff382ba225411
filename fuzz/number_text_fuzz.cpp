// The number texts: the leading-number readers against strtod and strtof in the C locale, the
// printers against printf in the C locale, and the reader of typed parameter values.

#include "fuzz_support.h"

#include "platform/number_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <clocale>
#include <locale.h>

using namespace velmora;

namespace
{
locale_t cLocale()
{
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

bool sameValue(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

std::string describe(const char* reader, const std::string& text, double ours, size_t ourLength, bool ourRange,
                     double theirs, size_t theirLength, bool theirRange)
{
    char line[512];
    const locale_t previous = ::uselocale(cLocale());
    std::snprintf(line, sizeof line, "%s of \"%s\": %.17g, %zu characters%s; the C library: %.17g, %zu characters%s",
                  reader, fuzz::shown(text).c_str(), ours, ourLength, ourRange ? ", out of range" : "", theirs,
                  theirLength, theirRange ? ", out of range" : "");
    ::uselocale(previous);
    return line;
}

// A NaN is never out of range: glibc's strtod reports ERANGE for one whose payload overflows
// ("nan(99999999999999999999)"), from the integer reader it parses the payload with.
void compareWithStrtod(const std::string& text)
{
    {
        const platform::LeadingNumber ours = platform::readLeadingDouble(text);
        char* end = nullptr;
        errno = 0;
        const double theirs = ::strtod_l(text.c_str(), &end, cLocale());
        const bool theirRange = errno == ERANGE;
        const auto theirLength = static_cast<size_t>(end - text.c_str());
        fuzz::check(sameValue(ours.value, theirs) && ours.length == theirLength
                        && (ours.outOfRange == theirRange || std::isnan(theirs)),
                    "readLeadingDouble reads as strtod in the C locale",
                    describe("readLeadingDouble", text, ours.value, ours.length, ours.outOfRange, theirs, theirLength,
                             theirRange));
    }
    {
        const platform::LeadingNumber ours = platform::readLeadingFloat(text);
        char* end = nullptr;
        errno = 0;
        const float theirs = ::strtof_l(text.c_str(), &end, cLocale());
        const bool theirRange = errno == ERANGE;
        const auto theirLength = static_cast<size_t>(end - text.c_str());
        fuzz::check(sameValue(ours.value, theirs) && ours.length == theirLength
                        && (ours.outOfRange == theirRange || std::isnan(theirs)),
                    "readLeadingFloat reads as strtof in the C locale",
                    describe("readLeadingFloat", text, ours.value, ours.length, ours.outOfRange, theirs, theirLength,
                             theirRange));
    }
}

void comparePrinters(const uint8_t* data, size_t size)
{
    if (size < 9)
        return;
    double value;
    std::memcpy(&value, data, sizeof value);
    const int digits = data[8] % 40;
    const locale_t previous = ::uselocale(cLocale());
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    const std::string fixed = buffer;
    std::snprintf(buffer, sizeof buffer, "%.*g", digits + 1, value);
    const std::string general = buffer;
    ::uselocale(previous);
    fuzz::check(platform::fixedText(value, digits) == fixed, "fixedText writes as printf's %.*f",
                platform::fixedText(value, digits) + " against " + fixed);
    fuzz::check(platform::generalText(value, digits + 1) == general, "generalText writes as printf's %.*g",
                platform::generalText(value, digits + 1) + " against " + general);
}

void readTyped(const std::string& text)
{
    using Problem = platform::TypedNumber::Problem;
    for (const platform::TextUnit unit : { platform::TextUnit::none, platform::TextUnit::hertz,
                                           platform::TextUnit::seconds, platform::TextUnit::decibels })
        for (const bool single : { true, false })
        {
            const platform::TypedNumber number = platform::readTypedNumber(text, unit, single);
            fuzz::check(number.powerOfTen == 0 || number.powerOfTen == 3 || number.powerOfTen == -3,
                        "a typed number's prefix is kilo, milli or none", fuzz::shown(text));
            fuzz::check(!number.ok() || std::isfinite(number.value), "a typed number read is finite",
                        fuzz::shown(text));
            fuzz::check(number.problem != Problem::notFinite || !std::isfinite(number.value),
                        "a typed number refused as not finite is not", fuzz::shown(text));
            fuzz::check(number.ok() == (number.problem == Problem::none) && platform::describe(number.problem) != nullptr,
                        "a typed number's problem is described", fuzz::shown(text));
        }
}
} // namespace

// Hosts set the user's locale at start: ours must read and write as in the C locale under a
// decimal-comma one too (left as it is where that locale is not installed).
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        ::setlocale(LC_ALL, "C");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The C library reads up to a zero byte; ours is handed the same characters.
    const std::string text(reinterpret_cast<const char*>(data), ::strnlen(reinterpret_cast<const char*>(data), size));
    compareWithStrtod(text);
    readTyped(std::string(reinterpret_cast<const char*>(data), size));
    comparePrinters(data, size);
    return 0;
}
