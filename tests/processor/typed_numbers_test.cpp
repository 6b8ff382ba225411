// A number typed into a parameter's field lands on a value that shows that number, however it is
// spelt: without its unit, its unit in small letters, without the space before it, with blanks
// around, a decimal comma, a trailing zero or another script's digits. Through the built VST3
// bundle, as a host's text field reaches the parameter, under the locales hosts set.
#include "vst3_fixture.h"

#include "support/comma_locale.h"
#include "support/host_locale.h"

#include <regex>

using namespace velmora;
using namespace velmora::test;

namespace
{
// A shown text taken apart: a side letter ("L40%"), the number, and what follows it.
struct ShownNumber
{
    std::string side, number, unit;
};

std::optional<ShownNumber> numberOf(const std::string& text)
{
    static const std::regex shape(R"(^([LR]?)(-?[0-9]+(?:\.[0-9]+)?)(.*)$)");
    std::smatch m;
    if (!std::regex_match(text, m, shape))
        return std::nullopt; // "Center", "-Inf": no number to spell
    return ShownNumber { m[1], m[2], m[3] };
}

// The share formats show a second share after their number ("70% VCO : 30% SUB"), which a typed
// number does not name: what counts is the text up to the first share's end.
std::string firstShare(const std::string& text) { return text.substr(0, text.find(" : ")); }

// Whether two texts show the same number: the same text (the first share of a share format),
// or the same side, number and unit written with other decimals ("0.100s" and "0.10s").
bool showSameNumber(const std::string& a, const std::string& b)
{
    if (firstShare(a) == firstShare(b))
        return true;
    const std::optional<ShownNumber> x = numberOf(a), y = numberOf(b);
    return x && y && x->side == y->side && x->unit == y->unit && std::stod(x->number) == std::stod(y->number);
}

// A decimal number with its point moved three places left: milliseconds written as seconds.
std::string thousandths(const std::string& number)
{
    const bool negative = number[0] == '-';
    std::string digits = number.substr(negative ? 1 : 0);
    size_t point = digits.find('.');
    if (point == std::string::npos)
        point = digits.size();
    std::string whole = digits.substr(0, point), fraction = point < digits.size() ? digits.substr(point + 1) : "";
    whole.insert(0, std::string(4, '0'));
    const std::string moved = whole.substr(0, whole.size() - 3), shifted = whole.substr(whole.size() - 3) + fraction;
    const size_t firstDigit = std::min(moved.find_first_not_of('0'), moved.size() - 1);
    return (negative ? "-" : "") + moved.substr(firstDigit) + "." + shifted;
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Arabic-Indic digits and the Arabic decimal separator.
std::string arabicDigits(const std::string& number)
{
    std::string out;
    for (const char c : number)
    {
        if (c >= '0' && c <= '9')
            out += juce::String::charToString(juce::juce_wchar(0x0660 + (c - '0'))).toStdString();
        else if (c == '.')
            out += "\u066b";
        else
            out += c;
    }
    return out;
}

// The ways a user types the number a text shows, each with its name for a failure's message.
std::vector<std::pair<const char*, std::string>> spellings(const std::string& shown)
{
    std::vector<std::pair<const char*, std::string>> typed;
    const std::optional<ShownNumber> n = numberOf(shown);
    if (!n)
        return typed;
    const bool share = shown.find(" : ") != std::string::npos;
    // The unit as one types it: a share's percent sign without the second share.
    const std::string unit = share ? std::string("%") : n->unit;
    const size_t unitStart = unit.find_first_not_of(' ');
    const std::string tight = unitStart == std::string::npos ? std::string() : unit.substr(unitStart);
    const bool hasPoint = n->number.find('.') != std::string::npos;
    std::string comma = n->number;
    std::replace(comma.begin(), comma.end(), '.', ',');
    // Without its unit: a plain number is a position for pan, and milliseconds are written as
    // seconds.
    if (n->side.empty() && !unit.empty())
        typed.emplace_back("no unit", unit == "ms" ? thousandths(n->number) : n->number);
    typed.emplace_back("small letters", lower(n->side) + n->number + lower(unit));
    if (tight != unit)
        typed.emplace_back("no space", n->side + n->number + tight);
    typed.emplace_back("blanks around", " " + shown + " ");
    if (hasPoint)
        typed.emplace_back("decimal comma", n->side + comma + unit);
    typed.emplace_back("trailing zero", n->side + n->number + (hasPoint ? "0" : ".0") + unit);
    typed.emplace_back("Arabic digits", n->side + arabicDigits(n->number) + unit);
    return typed;
}

class TypedNumbers : public HostedBundleTest
{
protected:
    void SetUp() override
    {
        HostedBundleTest::SetUp();
        plugin = loadBundle(48000.0, 256);
        ASSERT_NE(plugin, nullptr);
        local = std::make_unique<VelmoraProcessor>();
        for (auto* parameter : local->getParameters())
            if (auto* ranged = dynamic_cast<juce::AudioParameterFloat*>(parameter))
                if (auto* hosted = hostedParameter(*plugin, ranged->paramID))
                    continuous.push_back({ ranged, hosted });
    }

    // Every continuous parameter at `points` values: each spelling of the number its text shows,
    // typed into the host's field, lands on a value whose text shows that number, and the
    // parameter, holding that value, still shows it. Returns the number of misses.
    int missedSpellings(int points)
    {
        int missed = 0;
        for (const auto& [ranged, hosted] : continuous)
            for (int i = 0; i < points; ++i)
            {
                const float v = static_cast<float>(i) / static_cast<float>(points - 1);
                const std::string shown = hosted->getText(v, 1024).toStdString();
                for (const auto& [how, typed] : spellings(shown))
                {
                    const float read = hosted->getValueForText(juce::String::fromUTF8(typed.c_str()));
                    const std::string landed = hosted->getText(read, 1024).toStdString();
                    ranged->setValue(read);
                    const std::string held = ranged->getCurrentValueAsText().toStdString();
                    if ((!showSameNumber(landed, shown) || !showSameNumber(held, shown)) && ++missed <= 20)
                        ADD_FAILURE() << ranged->paramID << " showing \"" << shown << "\", typed \"" << typed << "\" ("
                                      << how << "): lands on \"" << landed << "\", held as \"" << held << "\"";
                }
            }
        return missed;
    }

    // The same parameters in a processor of our own, where a value is held as the plain value a
    // saved song keeps.
    std::unique_ptr<VelmoraProcessor> local;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::vector<std::pair<juce::RangedAudioParameter*, juce::AudioProcessorParameter*>> continuous;
};
} // namespace

TEST(TypedNumberSpellings, AreMadeFromTheShownText)
{
    using Row = std::pair<const char*, std::vector<std::string>>;
    const Row rows[] = {
        { "17.18 Hz",
          { "17.18", "17.18 hz", "17.18Hz", " 17.18 Hz ", "17,18 Hz", "17.180 Hz", "\u0661\u0667\u066b\u0661\u0668 Hz" } },
        { "50.00ms", { "0.05000", "50.00ms", " 50.00ms ", "50,00ms", "50.000ms", "\u0665\u0660\u066b\u0660\u0660ms" } },
        { "-5.99dB", { "-5.99", "-5.99db", " -5.99dB ", "-5,99dB", "-5.990dB", "-\u0665\u066b\u0669\u0669dB" } },
        { "70% VCO : 30% SUB", { "70", "70%", " 70% VCO : 30% SUB ", "70.0%", "\u0667\u0660%" } },
        { "L40%", { "l40%", " L40% ", "L40.0%", "L\u0664\u0660%" } },
        { "Center", {} },
    };
    for (const auto& [shown, expected] : rows)
    {
        std::vector<std::string> made;
        for (const auto& spelling : spellings(shown))
            made.push_back(spelling.second);
        EXPECT_EQ(made, expected) << shown;
    }
    EXPECT_EQ(thousandths("1.50"), "0.00150");
    EXPECT_EQ(thousandths("1250.00"), "1.25000");
}

// The numbers users typed, which landed a display step low.
TEST_F(TypedNumbers, TheNumbersOnceReadAStepLowShowThemselves)
{
    struct Row
    {
        const char* id;
        const char* typed;
        const char* shows;
    };
    const Row rows[] = {
        { "synth1LowPassCutoff", "17.18", "17.18 Hz" },     { "synth1LowPassCutoff", "17.18 hz", "17.18 Hz" },
        { "synth1LowPassCutoff", " 17.18 Hz", "17.18 Hz" }, { "synth1LowPassCutoff", "17,18 Hz", "17.18 Hz" },
        { "synth1LowPassCutoff", "17.180 Hz", "17.18 Hz" },
        { "synth1LowPassCutoff", "\u0661\u0667\u066b\u0661\u0668 Hz", "17.18 Hz" },
        { "synth1LowPassCutoff", "1000 Hz", "1000.00 Hz" }, { "synth1LowPassCutoff", "1000", "1000.00 Hz" },
        { "synth1LowPassCutoff", "1 kHz", "1000.00 Hz" },   { "synth1LowPassCutoff", "200 Hz", "200.00 Hz" },
        { "compThreshold", "-6 dB", "-6.00 dB" },           { "compThreshold", "-6.00 dB", "-6.00 dB" },
        { "synthVolumeParam", "-6 dB", "-6.00dB" },         { "synthVolumeParam", "-6", "-6.00dB" },
        { "synth1AmpAttack", "0.01234", "12.34ms" },        { "synth1AmpAttack", "12.34 ms", "12.34ms" },
        { "synth1OscCrossover", "70", "70% VCO : 29% SUB" },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(juce::String(row.id) + " \"" + juce::String::fromUTF8(row.typed) + "\"");
        auto* hosted = hostedParameter(*plugin, row.id);
        ASSERT_NE(hosted, nullptr);
        const juce::String landed = hosted->getText(hosted->getValueForText(juce::String::fromUTF8(row.typed)), 1024);
        if (juce::String(row.shows).contains(" : "))
            EXPECT_EQ(firstShare(landed.toStdString()), firstShare(row.shows)) << landed;
        else
            EXPECT_EQ(landed, row.shows);
    }
}

TEST_F(TypedNumbers, EverySpellingOfEveryShownNumberLandsOnIt)
{
    ASSERT_GT(continuous.size(), 100u);
    EXPECT_EQ(missedSpellings(200), 0);
}

TEST_F(TypedNumbers, EverySpellingLandsOnItUnderTurkishAndGermanLocales)
{
    {
        VELMORA_UNDER_TURKISH_LOCALE(turkish);
        EXPECT_EQ(missedSpellings(200), 0);
    }
    VELMORA_UNDER_COMMA_LOCALE(german);
    EXPECT_EQ(missedSpellings(200), 0);
}
