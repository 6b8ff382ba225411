// Numbers in JSON from outside (the notifications feed, its cache, the update document): the
// framework's parser gathers the digits before a number's point in a 64-bit integer and its
// exponent in an int, unchecked, so numbers beyond the bounds are refused with the reason before
// it sees them; the numbers our documents hold read as they stand. This file needs nothing but
// the JSON bounds and the framework's core, so that it builds alone under the undefined-behaviour
// sanitizer.

#include "common/json_limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace velmora::test
{
TEST(JsonNumbers, NumbersBeyondTheParsersBoundsAreRefusedFirst)
{
    const std::string nineteen(19, '9');
    struct Case
    {
        const char* name;
        std::string text;
        const char* refusal; // in the reason; null when the document is read
        double value;        // of its first item, when read
    };
    const Case cases[] = {
        { "20 digits", "[99999999999999999999]", "a number with 20 digits before its point, more than 18", 0 },
        { "20 digits, negative", "[-99999999999999999999]", "20 digits", 0 },
        { "19 digits", "[" + nineteen + "]", "19 digits", 0 },
        { "19 digits before a point", "{\"a\": " + nineteen + ".5}", "19 digits", 0 },
        { "a 10-digit exponent", "[1e9999999999]", "a number with an exponent of 10 digits, more than 4", 0 },
        { "a 10-digit negative exponent", "[1.5E-9999999999]", "exponent of 10 digits", 0 },
        { "a 5-digit exponent with leading zeros", "[1e+00001]", "exponent of 5 digits", 0 },
        { "after a string holding quotes", "[\"\\\"'\", 99999999999999999999]", "20 digits", 0 },
        { "18 digits", "[999999999999999999]", nullptr, 999999999999999999.0 },
        { "18 digits, negative", "[-999999999999999999]", nullptr, -999999999999999999.0 },
        { "a time in milliseconds", "[1765000000000]", nullptr, 1765000000000.0 },
        { "a 4-digit exponent", "[2.5e-1000]", nullptr, 0.0 },
        { "the largest exponent a double holds", "[1.7e308]", nullptr, 1.7e308 },
        { "a fraction of many digits", "[0.1234567890123456789012345678901234567890]", nullptr, 0.12345678901234568 },
        { "a version", "{\"v\": 1.25}", nullptr, 1.25 },
        { "digits in strings", "[\"99999999999999999999\", '1e9999999999', \"1e\\\"99999999999\"]", nullptr, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::String problem;
        const auto parsed = json::parseWithinLimits(juce::String(c.text), problem);
        if (c.refusal != nullptr)
        {
            EXPECT_FALSE(parsed.has_value());
            EXPECT_TRUE(problem.contains(c.refusal)) << problem;
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << problem;
        const juce::var first = parsed->isArray() ? (*parsed)[0] : parsed->getProperty("v", {});
        if (!first.isString())
            EXPECT_DOUBLE_EQ(static_cast<double>(first), c.value) << first.toString();
    }
    // Exact where it fits a 64-bit integer.
    juce::String problem;
    const auto largest = json::parseWithinLimits("[-999999999999999999]", problem);
    ASSERT_TRUE(largest.has_value()) << problem;
    EXPECT_EQ(static_cast<juce::int64>((*largest)[0]), -999999999999999999LL);
}
} // namespace velmora::test
