// The descriptors' texts under a decimal-comma locale, set as Qt and GTK hosts set the user's
// locale at start: the same texts and the same readings as under "C".

#include "instrument_fixture.h"
#include "instrument/text_formats.h"
#include "support/comma_locale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::test;

namespace
{
std::string reading(const std::optional<float>& value)
{
    if (!value)
        return "failure";
    uint32_t bits = 0;
    std::memcpy(&bits, &*value, sizeof bits);
    return std::to_string(bits);
}

// Each descriptor's texts over its range (each step of a stepped one), and what its own parser
// reads from them and from a few typed texts, one line per text.
std::vector<std::string> textsAndReadings(VelmoraGraph& graph)
{
    const char* const typed[] = { "0.75", "-3.25", "440 Hz", "12.5ms", "1e-2", "0,75", "0x1p-2", "inf" };
    std::vector<std::string> lines;
    const auto add = [&](const ParamDescriptor& d, const std::string& text, const std::string& read) {
        lines.push_back(d.id + ": \"" + text + "\" reads as " + read);
    };
    for (const auto& descriptor : graph.getDescriptors())
    {
        if (descriptor->kind == ParamDescriptorKind::Float)
        {
            const auto& d = static_cast<const FloatParamDescriptor&>(*descriptor);
            std::vector<std::string> texts(std::begin(typed), std::end(typed));
            for (int i = 0; i <= 100; ++i)
                texts.push_back(d.valueToText(d.minimum + (d.maximum - d.minimum) * float(i) / 100.0f, 1024));
            for (const std::string& text : texts)
                add(d, text, reading(d.textToValue(text)));
        }
        else
        {
            const bool stepped = descriptor->kind == ParamDescriptorKind::Stepped;
            const auto& toText = stepped ? static_cast<const SteppedParamDescriptor&>(*descriptor).valueToText
                                         : static_cast<const ToggleParamDescriptor&>(*descriptor).valueToText;
            const auto& toValue = stepped ? static_cast<const SteppedParamDescriptor&>(*descriptor).textToValue
                                          : static_cast<const ToggleParamDescriptor&>(*descriptor).textToValue;
            std::vector<std::string> texts(std::begin(typed), std::end(typed));
            for (int v = -1; v <= 6; ++v)
                texts.push_back(toText(v, 1024));
            for (const std::string& text : texts)
            {
                const auto value = toValue(text);
                add(*descriptor, text, value ? std::to_string(*value) : "failure");
            }
        }
    }
    return lines;
}
} // namespace

TEST(CommaLocale, DescriptorTextsAndReadingsAreThoseOfTheCLocale)
{
    Instrument instrument;
    const std::vector<std::string> underC = textsAndReadings(instrument.graph);
    VELMORA_UNDER_COMMA_LOCALE(locale);
    expectSameLines(underC, textsAndReadings(instrument.graph));

    // The renderer and the number reader themselves, on the cases that broke.
    EXPECT_EQ(formatFixed(800.0f, 2), "800.00");
    EXPECT_EQ(formatFixed(0.5f, 2), "0.50");
    EXPECT_EQ(formatFixed(0.0015f, 3), "0.001");
    EXPECT_EQ(parseLeadingFloat("0.75"), 0.75f);
    EXPECT_EQ(parseLeadingFloat("0,75"), 0.0f);
}
