/*
 * Pins how parameter values turn into display text and how typed text turns back into values, for
 * float, stepped, toggle and rate formats. Most tests run a table of cases through one conversion
 * function and name the failing case in the message. The parsers return an optional: no value
 * means the text was refused, while a number outside the knob's range comes back as a finite value
 * outside that range, for the caller to limit. The formatting tests fix exact strings, since these
 * are what the user sees and may type back.
 */
#include <gtest/gtest.h>

#include "instrument/curves.h"
#include "instrument/text_formats.h"

#include <cmath>
#include <string>

using namespace velmora;
using TF = TextFormat;

namespace
{
// One value and the exact text it must show.
struct ShowCase
{
    TF format;
    float value;
    const char* text;
};

// One typed text and the value it must give. A tolerance of 0 asks for an exact match, used where
// the result is a fixed point such as an end or the centre.
struct ParseCase
{
    TF format;
    const char* text;
    float value;
    float tolerance;
};
} // namespace

TEST(TextFormats, FormatFixedCutsInsteadOfRounding)
{
    // "%f" gives "0.129000", and cutting after two decimals leaves "0.12" where rounding would
    // give "0.13". The next case becomes "7.000000" before the cut, so a float just under 7 does
    // not show as "6.99".
    EXPECT_EQ(formatFixed(0.129f, 2), "0.12");
    EXPECT_EQ(formatFixed(6.9999996f, 2), "7.00"); // "%f" rounds to six decimals first
    EXPECT_EQ(formatFixed(-7.0f, 2), "-7.00");
    // Infinities and NaN are shown whole, never cut to "-i".
    EXPECT_EQ(formatFixed(INFINITY, 2), "inf");
    // The sign must survive as well: cutting by a count of decimals would damage a text that has
    // no decimal point.
    EXPECT_EQ(formatFixed(-INFINITY, 2), "-inf");
    EXPECT_EQ(formatFixed(5.5f, 1), "5.5");
}

TEST(TextFormats, FloatValuesRenderAsShown)
{
    // Some rows traced: 0.1236 times ten is 1.236, cut to "1.23"; 0.5833333 times twelve lands
    // just under 7 and shows "7.00"; a ratio of 0.5 is 1 + 9 * 0.5 = 5.5; pan 0.25 lies half way
    // from the centre to the left, hence "L50%"; noise colour 0.25 is (0.25 - 0.5) * 20 = -5. The
    // attack rows also pin the change of unit, with 50 ms shown in milliseconds and 0.10 s in
    // seconds.
    const ShowCase cases[] = {
        { TF::timesTenText, 0.1236f, "1.23" },
        { TF::timesTenText, 0.5f, "5.00" },
        { TF::timesTenText, -1.0f, "-10.00" },
        { TF::semitoneText, 0.5833333f, "7.00" },
        { TF::semitoneText, -0.5833333f, "-7.00" },
        { TF::compAttackTimeText, 0.0f, "0.010s" },
        { TF::compAttackTimeText, 1.0f, "1.00s" },
        { TF::cutoffHertzText, 0.0f, "16.00 Hz" },
        { TF::subCutoffHertzText, 0.0f, "16.00 Hz" },
        { TF::effectHpfHertzText, 0.0f, "40.00 Hz" },
        { TF::attackTimeText, 0.0f, "0.00ms" },
        { TF::attackTimeText, 0.2f, "0.10s" },
        { TF::attackTimeText, 1.0f, "10.00s" },
        { TF::attackTimeText, 0.1f, "50.00ms" },
        { TF::decayTimeText, 0.0f, "10.00ms" },
        { TF::modEnvTimeText, 0.0f, "0.00ms" },
        { TF::modEnvTimeText, 1.0f, "2.00s" },
        { TF::ratioText, 0.0f, "1.0:1" },
        { TF::ratioText, 0.5f, "5.5:1" },
        { TF::ratioText, 1.0f, "10.0:1" },
        { TF::masterVolumeText, 0.0f, "-Inf" },
        { TF::masterVolumeText, 0.5f, "-12.04dB" },
        { TF::masterVolumeText, 1.0f, "12.04dB" },
        { TF::masterVolumeText, 0.75f, "2.04dB" },
        { TF::crossoverText, 0.3f, "70% VCO : 30% SUB" },
        { TF::wetDryText, 0.3f, "30% Wet : 70% Dry" },
        { TF::panText, 0.0f, "Left" },
        { TF::panText, 0.25f, "L50%" },
        { TF::panText, 0.5f, "Center" },
        { TF::panText, 0.75f, "R50%" },
        { TF::panText, 1.0f, "Right" },
        { TF::noiseColorText, 0.25f, "-5.00" },
        { TF::resonanceText, 0.9f, "10.00" },
        { TF::highPassResonanceText, 0.74f, "10.00" },
        { TF::dutyCycleText, 0.01f, "0.00" },
        { TF::degreesText, 0.5f, "180.00" },
        { TF::delayTimeText, 1.0f, "1.40 Sec" },
        { TF::decibelText, 1.0f, "0.00 dB" },
    };
    // The format is printed as its number, which together with the value identifies the failing
    // row.
    for (const auto& c : cases)
        EXPECT_EQ(floatValueToText(c.format, c.value), c.text) << "format " << int(c.format) << " value " << c.value;
}

TEST(TextFormats, FloatTextsParseBack)
{
    // A time without a unit is read as seconds, so "0.05" and "50ms" give the same attack value.
    // Traced: "5.5:1" is (5.5 - 1) / 9 = 0.5, noise colour "3" is 3 / 20 + 0.5 = 0.65, and "r 50
    // %" is 0.5 + 0.5 / 2 = 0.75. The 440 Hz rows have a wide tolerance because their expected
    // value is written with four decimals only.
    const ParseCase cases[] = {
        { TF::timesTenText, "5", 0.5f, 1e-7f },
        { TF::attackTimeText, "50ms", 0.1f, 1e-6f },
        { TF::attackTimeText, "0.05", 0.1f, 1e-6f },
        { TF::decayTimeText, "0.1", 0.154f, 1e-6f },
        { TF::decayTimeText, "100 ms", 0.154f, 1e-6f },
        { TF::crossoverText, "70% VCO : 30% SUB", 0.7f, 1e-6f },
        { TF::wetDryText, "30% Wet : 70% Dry", 0.3f, 1e-6f },
        { TF::panText, "MID", 0.5f, 0.0f },
        { TF::panText, "0.3", 0.3f, 0.0f },
        { TF::panText, "left", 0.0f, 0.0f },
        { TF::panText, "L50%", 0.25f, 1e-7f }, // its own texts beside the centre
        { TF::panText, "r 50 %", 0.75f, 1e-7f },
        { TF::panText, "L100%", 0.0f, 0.0f },
        { TF::masterVolumeText, "-Inf", 0.0f, 0.0f },
        { TF::masterVolumeText, "-inf dB", 0.0f, 0.0f },
        { TF::noiseColorText, "Pink", 0.25f, 0.0f },
        { TF::noiseColorText, "3", 0.65f, 1e-6f },
        { TF::cutoffHertzText, "440 Hz", 0.4648f, 1e-3f },
        { TF::cutoffHertzText, "440Hz", 0.4648f, 1e-3f },
        { TF::cutoffHertzText, "440", 0.4648f, 1e-3f },
        { TF::ratioText, "5.5:1", 0.5f, 1e-6f },
        { TF::masterVolumeText, "-12.04dB", 0.5f, 1e-4f },
        { TF::semitoneText, "7", 0.5833333f, 1e-6f },
        { TF::modEnvTimeText, "2s", 1.0f, 1e-5f },
    };
    for (const auto& c : cases)
    {
        const auto v = floatTextToValue(c.format, c.text);
        // Stops the test on a refused text, since the next line reads the optional and an empty
        // one must not be dereferenced.
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_NEAR(*v, c.value, c.tolerance) << "format " << int(c.format) << " text " << c.text;
    }
}

// A number below an inverse curve's domain reads as a value below the range, and no number
// gives NaN or infinity: the caller limits what it reads, and a NaN would leave it nothing to limit.
TEST(TextFormats, NoTypedNumberGivesNaN)
{
    // The formats read by floatTextToValue. Rates have a parser of their own and are tried
    // separately below.
    const TF formats[] = { TF::cutoffHertzText, TF::subCutoffHertzText, TF::effectHpfHertzText, TF::resonanceText,
                           TF::highPassResonanceText, TF::timesTenText, TF::semitoneText, TF::degreesText,
                           TF::dutyCycleText, TF::noiseColorText, TF::delayTimeText, TF::attackTimeText,
                           TF::decayTimeText, TF::modEnvTimeText, TF::compAttackTimeText, TF::decibelText,
                           TF::ratioText, TF::masterVolumeText, TF::crossoverText, TF::wetDryText, TF::panText };
    // Picked for the places where curves break down: zero and negatives for a logarithm or root,
    // 5ms and 0.0099 just under the 10 ms where the compressor attack starts, and 3e38 close to
    // the float maximum of about 3.4e38, so that scaling it by as little as 1.2 would overflow to
    // infinity.
    const char* const numbers[] = { "-1e30", "-100", "-1", "-0.001", "0", "0.001", "0.005", "5ms", "0.0099",
                                     "1", "100", "1e30", "3e38" };
    for (TF format : formats)
        for (const char* n : numbers)
        {
            SCOPED_TRACE(std::string(n) + " format " + std::to_string(int(format)));
            const auto v = floatTextToValue(format, n);
            // Refusing the text is also a valid outcome, as a unit like "ms" need not suit the
            // format; only an accepted text has to be finite.
            if (v.has_value())
                EXPECT_TRUE(std::isfinite(*v)) << *v;
        }
    for (const char* n : numbers)
        if (const auto v = rateTextToValue(n))
            EXPECT_TRUE(std::isfinite(*v)) << n;
    // Below the range and in order: the shorter the attack, the further below.
    for (const char* t : { "5ms", "0", "0.001", "-1" })
    {
        SCOPED_TRACE(t);
        const auto v = floatTextToValue(TF::compAttackTimeText, t);
        ASSERT_TRUE(v.has_value());
        // The range starts at 10 ms, so all four texts lie below it and must not be pulled up to
        // 0.
        EXPECT_LT(*v, 0.0f);
    }
    // Strictly less, so a parser that gave one common value to everything below the range would
    // fail.
    EXPECT_LT(*floatTextToValue(TF::compAttackTimeText, "1ms"), *floatTextToValue(TF::compAttackTimeText, "9ms"));
    // The cutoff range starts at 16 Hz and the effect high-pass at 40 Hz, which puts 0 Hz and 10
    // Hz below them.
    EXPECT_LT(*floatTextToValue(TF::cutoffHertzText, "0"), 0.0f);
    EXPECT_LT(*floatTextToValue(TF::effectHpfHertzText, "10 Hz"), 0.0f);
    // Value 1 shows as 0 dB, so a large positive level lies above the range.
    EXPECT_GT(*floatTextToValue(TF::decibelText, "1000 dB"), 1.0f);
}

// A quantity beyond what a knob's range shows reads beyond the range, on its side and in order,
// never as the range's end: the caller's one range check sees every format alike.
TEST(TextFormats, QuantitiesBeyondTheRangeReadBeyondIt)
{
    struct Row
    {
        TF format;
        const char* typed;
        float minimum, maximum;
        int side; // -1 below the range, 1 above, 0 inside
    };
    // The rows sit close to the ends. Attack reaches 10 s at value 1, so "10 s" is inside and
    // "10.5s" is above. Decay starts at 10 ms, so "10ms" is inside and "5ms" is below; its upper
    // limit here is 0.77 rather than 1, and "29.99s" still has to fit under it.
    const Row rows[] = {
        { TF::attackTimeText, "100 s", 0.0f, 1.0f, 1 },    { TF::attackTimeText, "10.5s", 0.0f, 1.0f, 1 },
        { TF::attackTimeText, "-1 s", 0.0f, 1.0f, -1 },    { TF::attackTimeText, "10 s", 0.0f, 1.0f, 0 },
        { TF::decayTimeText, "29.99s", 0.0f, 0.77f, 0 },   { TF::decayTimeText, "100 s", 0.0f, 0.77f, 1 },
        { TF::decayTimeText, "-1 s", 0.0f, 0.77f, -1 },    { TF::decayTimeText, "5ms", 0.0f, 0.77f, -1 },
        { TF::decayTimeText, "10ms", 0.0f, 0.77f, 0 },     { TF::modEnvTimeText, "100 s", 0.0f, 1.0f, 1 },
        { TF::modEnvTimeText, "-1 s", 0.0f, 1.0f, -1 },    { TF::modEnvTimeText, "0", 0.0f, 1.0f, 0 },
        { TF::compAttackTimeText, "100 s", 0.0f, 1.0f, 1 }, { TF::delayTimeText, "100 s", 0.0f, 1.0f, 1 },
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.typed);
        const auto v = floatTextToValue(r.format, r.typed);
        ASSERT_TRUE(v.has_value());
        // Needed before the side is worked out: infinity would pass as above the range, and a NaN,
        // for which both comparisons are false, would pass as inside.
        ASSERT_TRUE(std::isfinite(*v));
        EXPECT_EQ(*v < r.minimum ? -1 : (*v > r.maximum ? 1 : 0), r.side) << *v;
    }
    // Rates: the one parser of the three rate formats.
    for (const char* t : { "0", "-5 Hz", "0.01", "100 Hz", "1000 Hz", "1e30 Hz" })
    {
        SCOPED_TRACE(t);
        const auto v = rateTextToValue(t);
        ASSERT_TRUE(v.has_value());
        // Either side is accepted here; the comparisons after the loop check the order. The range
        // starts at 0.05 Hz, so "0.01" is already outside.
        EXPECT_TRUE(std::isfinite(*v) && (*v < 0.0f || *v > 1.0f)) << *v;
    }
    EXPECT_LT(*rateTextToValue("-5 Hz"), *rateTextToValue("0"));
    EXPECT_LT(*rateTextToValue("100 Hz"), *rateTextToValue("1000 Hz"));
    // The lower end itself must come out as exactly 0, not slightly below, or a range check would
    // reject the text the knob shows there.
    EXPECT_EQ(*rateTextToValue("0.05 Hz"), 0.0f);
    // Both times lie above the 10 s end and must still differ.
    EXPECT_LT(*floatTextToValue(TF::attackTimeText, "20 s"), *floatTextToValue(TF::attackTimeText, "30 s"));
    // Not a number, nor infinite: no value at all.
    for (const char* t : { "nan", "NaN Hz", "-nan", "inf", "-inf" })
    {
        SCOPED_TRACE(t);
        // Standard C number parsing accepts words such as "nan" and "inf", so they have to be
        // refused explicitly. The master volume is the exception: there "-Inf" is the format's own
        // text for value 0.
        EXPECT_FALSE(rateTextToValue(t).has_value());
        EXPECT_FALSE(floatTextToValue(TF::attackTimeText, t).has_value());
        EXPECT_FALSE(floatTextToValue(TF::cutoffHertzText, t).has_value());
    }
}

TEST(TextFormats, ParseFailuresAreNotValues)
{
    // After the side letter only a plain percentage may follow: neither a sign nor a word.
    EXPECT_FALSE(floatTextToValue(TF::panText, "L-50%").has_value());
    EXPECT_FALSE(floatTextToValue(TF::panText, "Lx").has_value());
    EXPECT_FALSE(floatTextToValue(TF::timesTenText, "loud").has_value());
    EXPECT_FALSE(floatTextToValue(TF::timesTenText, "").has_value());
    EXPECT_FALSE(floatTextToValue(TF::timesTenText, "1e99").has_value()); // float overflow
    // A unit without a number is no time.
    EXPECT_FALSE(floatTextToValue(TF::attackTimeText, "ms").has_value());
    EXPECT_FALSE(rateTextToValue("fast").has_value());
    // Results outside the range are the caller's to limit.
    const auto below = floatTextToValue(TF::cutoffHertzText, "5");
    // 5 Hz is a readable number below the 16 Hz start, so it must give a value, unlike the
    // failures above.
    ASSERT_TRUE(below.has_value());
    EXPECT_LT(*below, 0.0f);
}

TEST(TextFormats, SteppedNamesAndKeywords)
{
    EXPECT_EQ(steppedValueToText(TF::oscWaveText, 1), "Sine");
    EXPECT_EQ(steppedValueToText(TF::oscWaveText, 5), "Square");
    // Oscillator waves are numbered from 1, so 0 has no name and gives an empty text, as does a
    // step past the end. Random modes start at 0.
    EXPECT_EQ(steppedValueToText(TF::oscWaveText, 0), "");
    EXPECT_EQ(steppedValueToText(TF::lfoWaveText, 2), "Rev Sawtooth");
    EXPECT_EQ(steppedValueToText(TF::randomModeText, 0), "S+H");
    EXPECT_EQ(steppedValueToText(TF::saturationTypeText, 9), "");

    // An optional compared with a plain number is unequal when empty, so these lines need no
    // separate has_value check. Case does not matter, and the short keyword gives the same step as
    // its capitals.
    EXPECT_EQ(steppedTextToValue(TF::oscWaveText, "saw"), 4);
    EXPECT_EQ(steppedTextToValue(TF::oscWaveText, "SAW"), 4);
    EXPECT_EQ(steppedTextToValue(TF::oscWaveText, "Sharktooth"), 3);
    // A text that is no name or keyword names no step: never a fixed one.
    EXPECT_FALSE(steppedTextToValue(TF::oscWaveText, "banana").has_value());
    EXPECT_FALSE(steppedTextToValue(TF::subWaveText, "banana").has_value());
    EXPECT_FALSE(steppedTextToValue(TF::lfoWaveText, "banana").has_value());
    // Step 5 exists, but its number is not accepted as a name.
    EXPECT_FALSE(steppedTextToValue(TF::oscWaveText, "5").has_value());
    // A keyword and the full display name lead to the same step.
    EXPECT_EQ(steppedTextToValue(TF::lfoWaveText, "Rev"), 2);
    EXPECT_EQ(steppedTextToValue(TF::lfoWaveText, "Rev Sawtooth"), 2);
    // Leading spaces are not trimmed, so the text matches no name.
    EXPECT_FALSE(steppedTextToValue(TF::lfoWaveText, " sine").has_value());
    EXPECT_EQ(steppedTextToValue(TF::randomModeText, "s/h"), 0);
    EXPECT_EQ(steppedTextToValue(TF::randomModeText, "Perlin"), 2);
    EXPECT_EQ(steppedTextToValue(TF::saturationTypeText, "tape"), 2);
}

TEST(TextFormats, TogglesOnOffAndMute)
{
    EXPECT_EQ(toggleValueToText(TF::onOffText, 0), "Off");
    // On/off treats a value other than 0, here 7, as on, while the mute format below knows just 0
    // and 1 and gives an empty text for 2.
    EXPECT_EQ(toggleValueToText(TF::onOffText, 7), "On");
    EXPECT_EQ(toggleValueToText(TF::muteText, 1), "Muted");
    EXPECT_EQ(toggleValueToText(TF::muteText, 0), "Unmuted");
    EXPECT_EQ(toggleValueToText(TF::muteText, 2), "");

    EXPECT_EQ(toggleTextToValue(TF::onOffText, "ON"), 1.0f);
    EXPECT_EQ(toggleTextToValue(TF::onOffText, "off"), 0.0f);
    EXPECT_EQ(toggleTextToValue(TF::onOffText, "1"), 1.0f);
    // The number is passed through as typed and not reduced to 1; shown again, 7 still reads "On".
    EXPECT_EQ(toggleTextToValue(TF::onOffText, "7"), 7.0f);
    EXPECT_FALSE(toggleTextToValue(TF::onOffText, " on").has_value());
    EXPECT_FALSE(toggleTextToValue(TF::onOffText, "yes").has_value());
    // Larger than a 32-bit int can hold (2147483647), so it is refused instead of wrapping to some
    // other number.
    EXPECT_FALSE(toggleTextToValue(TF::onOffText, "99999999999").has_value());
    EXPECT_EQ(toggleTextToValue(TF::muteText, "MUTE"), 1.0f);
    EXPECT_EQ(toggleTextToValue(TF::muteText, "Muted"), 1.0f);
    EXPECT_EQ(toggleTextToValue(TF::muteText, "unmuted"), 0.0f);
    // Each format accepts its own words only, and mute takes no digits, although on/off does.
    EXPECT_FALSE(toggleTextToValue(TF::muteText, "on").has_value());
    EXPECT_FALSE(toggleTextToValue(TF::muteText, "1").has_value());
}

TEST(TextFormats, RateTexts)
{
    // With both flags unset the rate is shown in Hz, and value 0 is the 0.05 Hz start of the
    // range.
    EXPECT_EQ(rateValueToText(0.0f, {}), "0.05 Hz");
    EXPECT_EQ(rateValueToText(0.5f, { true, false, "1/8" }), "1/8");
    // The second flag wins over the first: the division text is ignored and "Noise" is shown,
    // whatever the value.
    EXPECT_EQ(rateValueToText(0.5f, { true, true, "1/8" }), "Noise");
    EXPECT_EQ(rateValueToText(0.9f, { false, true, "" }), "Noise");
    for (const char* t : { "0", "0.01", "-3" })
        EXPECT_LT(*rateTextToValue(t), 0.0f) << t;
    // A division name is no number: the parameter finds it among the texts it shows.
    EXPECT_FALSE(rateTextToValue("1/4").has_value());
    // Starts with a number, yet must not be read as 8 Hz.
    EXPECT_FALSE(rateTextToValue("8 Bars").has_value());
    EXPECT_GT(*rateTextToValue("1000"), 1.0f);
}

// Units with prefixes and decimal commas, per format: read as the plain text they mean, or
// refused as a parse failure.
TEST(TextFormats, TypedNumbersReadAsTheyAreMeantOrFail)
{
    struct Row
    {
        TF format;
        const char* typed;
        const char* means; // nullptr: a parse failure
    };
    // A comma followed by one or two digits is a decimal comma, so "1,5 kHz" means 1500. With
    // three digits, as in "1,500 Hz" or "1,000", it could equally group thousands, and the text is
    // refused rather than guessed. A lone "k" is enough for kilohertz, but "5m" is no time and "3
    // MHz" no cutoff. The escapes further down are Arabic and full-width digits and decimal
    // points, and no-break spaces, which may stand before a unit but not between digits.
    const Row rows[] = {
        { TF::cutoffHertzText, "1.5 kHz", "1500" },     { TF::cutoffHertzText, "5 kHz", "5000" },
        { TF::cutoffHertzText, "2k", "2000" },          { TF::cutoffHertzText, "1,5 kHz", "1500" },
        { TF::cutoffHertzText, "1,500 Hz", nullptr },   { TF::cutoffHertzText, "3 MHz", nullptr },
        { TF::subCutoffHertzText, "0,5k", "500" },      { TF::effectHpfHertzText, "1,2 kHz", "1200" },
        { TF::attackTimeText, "1,50ms", "0.0015" },     { TF::attackTimeText, "5m", nullptr },
        { TF::decayTimeText, "0,25s", "0.25" },         { TF::decayTimeText, "2k", nullptr },
        { TF::modEnvTimeText, "0,5 s", "0.5" },         { TF::modEnvTimeText, "300 msec", "0.3" },
        { TF::compAttackTimeText, "50ms", "0.05" },     { TF::compAttackTimeText, "0,05s", "0.05" },
        { TF::delayTimeText, "700ms", "0.7" },          { TF::delayTimeText, "0,7 Sec", "0.7" },
        { TF::resonanceText, "0,45", "0.45" },          { TF::resonanceText, "2k", nullptr },
        { TF::highPassResonanceText, "2,5", "2.5" },    { TF::timesTenText, "-3,5", "-3.5" },
        { TF::semitoneText, "3,5", "3.5" },             { TF::degreesText, "90,5", "90.5" },
        { TF::dutyCycleText, "2,5", "2.5" },            { TF::noiseColorText, "-2,5", "-2.5" },
        { TF::decibelText, "-12,5 dB", "-12.5" },       { TF::ratioText, "4,5:1", "4.5" },
        { TF::masterVolumeText, "-6,5dB", "-6.5" },     { TF::crossoverText, "1,000", nullptr },
        { TF::wetDryText, "30,5%", "30.5" },            { TF::panText, "0,25", "0.25" },
        // Nothing after the number but its unit, or the rest of the format's own display text.
        { TF::cutoffHertzText, "800 Hz x", nullptr },   { TF::cutoffHertzText, "800 Sec", nullptr },
        { TF::timesTenText, "5 semitones", nullptr },   { TF::timesTenText, "5%", nullptr },
        { TF::semitoneText, "7 st", nullptr },           { TF::ratioText, "4:2", nullptr },
        { TF::ratioText, "4 : 1", "4" },                 { TF::ratioText, "4:1 x", nullptr },
        { TF::crossoverText, "70% VCO : 30% SUB", "70" }, { TF::crossoverText, "70% VCO", nullptr },
        { TF::crossoverText, "70% Wet : 30% Dry", nullptr }, { TF::wetDryText, "30% Wet : 70% Dry", "30" },
        { TF::wetDryText, "30% Wet : x% Dry", nullptr }, { TF::decibelText, "-3 dB!", nullptr },
        { TF::masterVolumeText, "-6.5dB", "-6.5" },      { TF::delayTimeText, "0.7 Sec 2", nullptr },
        { TF::attackTimeText, "5 ms later", nullptr },   { TF::panText, "0.25 L", nullptr },
        // Other scripts' digits, points and spaces; digits grouped by spaces are refused.
        { TF::cutoffHertzText, "800\u066b5 Hz", "800.5" }, { TF::cutoffHertzText, "16 000 Hz", nullptr },
        { TF::cutoffHertzText, "16\u202f000 Hz", nullptr }, { TF::cutoffHertzText, "20\u00a0kHz", "20000" },
        { TF::decayTimeText, "2\u00a0s", "2" },           { TF::semitoneText, "5\uff0e5", "5.5" },
        { TF::attackTimeText, "2\u066b5ms", "0.0025" },   { TF::timesTenText, "\u0665", "5" },
        { TF::timesTenText, "\u06f5\u066b\u06f5", "5.5" }, { TF::timesTenText, "\uff15", "5" },
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.typed);
        const auto read = floatTextToValue(r.format, r.typed);
        if (r.means == nullptr)
        {
            // The streamed part is evaluated only when the check fails, which is when a value
            // exists, so dereferencing it here is valid.
            EXPECT_FALSE(read.has_value()) << *read;
            // There is no plain text to compare with, and a null pointer must not reach the
            // parser.
            continue;
        }
        // The expected value comes from the same parser fed with the plain number, so the rows
        // need not repeat any curve: "1.5 kHz" just has to land where "1500" does.
        const auto plain = floatTextToValue(r.format, r.means);
        ASSERT_TRUE(read.has_value() && plain.has_value());
        // Exact equality: reading the unit or comma must produce the very same float as the plain
        // text.
        EXPECT_EQ(*read, *plain);
    }
    // Rates accept the milli prefix, so 500 mHz is 0.5 Hz.
    EXPECT_EQ(rateTextToValue("500 mHz"), rateTextToValue("0.5"));
    EXPECT_EQ(rateTextToValue("2,5 Hz"), rateTextToValue("2.5"));
    // A time unit is refused, even though a period could be turned into a rate.
    EXPECT_FALSE(rateTextToValue("50ms").has_value());
}
