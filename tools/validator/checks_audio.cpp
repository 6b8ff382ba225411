// Checks that play the plug-in: processing at every rate and block size (2), rate and size
// changes (3), automation and parameter texts (4), a second thread setting parameters (6) and
// the audio thread's real-time behaviour (7).

#include "harness.h"

#include "realtime_watch.h"

#include <optional>
#include <thread>

namespace velmora::validate
{
namespace
{
// Used in full from level 3 on; ratesFor picks shorter lists below that.
const std::vector<double> kAllRates { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
// Holds 1, the smallest block with audio in it, and 300, which is no power of two, beside the
// usual sizes. blockSizesFor hands out the full list from level 4.
const std::vector<int> kAllBlockSizes { 1, 16, 32, 64, 128, 256, 300, 512, 1024, 2048, 4096 };
// Hosts send more than they prepared for (offline bounces, loop points, delay compensation): up
// to eight times the prepared size, and at most this many frames.
constexpr int kLargestHostBlock = 8192;

// A prepared size of 512 gives 513 to 4096 frames, 4096 gives 4097 to 8192, and 1 gives 2 to 8.
std::uniform_int_distribution<int> sizesAbove(int prepared)
{
    // uniform_int_distribution requires its lower bound not to exceed the upper one. The outer
    // jmax keeps that true when the cap falls below prepared + 1.
    return std::uniform_int_distribution<int>(prepared + 1, juce::jmax(prepared + 1, juce::jmin(8 * prepared, kLargestHostBlock)));
}

// Never returns an empty list, which checkProcessing relies on when it creates the plug-in with
// rates.front().
std::vector<double> ratesFor(int level)
{
    if (level >= 3)
        return kAllRates;
    if (level == 2)
        return { 44100.0, 48000.0, 96000.0 };
    return { 48000.0 };
}

// As with the rates, the list is never empty and its first entry is the size the plug-in is
// created with.
std::vector<int> blockSizesFor(int level)
{
    if (level >= 4)
        return kAllBlockSizes;
    if (level == 3)
        return { 1, 32, 300, 512, 4096 };
    return { 64, 512 };
}

// Shortens a count only from ten of the larger unit upwards, so small counts stay exact: 9999 is
// printed in full, 12345 becomes "12.3 k" and 10000000 becomes "10.0 M".
juce::String kiloText(int64_t n)
{
    if (n >= 10000000)
        return juce::String(double(n) / 1.0e6, 1) + " M";
    if (n >= 10000)
        return juce::String(double(n) / 1.0e3, 1) + " k";
    return juce::String(n);
}

// Renders `seconds` of audio in blocks of the prepared size, then as long again in blocks of
// random sizes up to it (zero-length blocks too at the higher levels) and, from level 3, half as
// long in blocks larger than it. Stops at the first problem, which it reports.
bool renderBoth(Session& s, BlockRunner& runner, double seconds, std::mt19937& random, const juce::String& phase)
{
    const int block = runner.preparedBlock();
    // At least four blocks, since a short time may not fill even one large block: 0.05 s at 48000
    // Hz is 2400 frames, but with blocks of 4096 the target rises to 16384.
    const int64_t target = std::max<int64_t>(int64_t(seconds * runner.sampleRate()), 4 * int64_t(block));
    const Where here { runner.sampleRate(), block };
    int64_t frames = 0;
    while (frames < target)
    {
        const auto problem = runner.run(block);
        // A null kind means that the block passed. The same test is used for every OutputProblem
        // in these checks.
        if (problem.kind != nullptr)
        {
            // Failures are reported here with their full context, so callers use the returned bool
            // only to skip follow-up checks such as the one for silence.
            s.report.fail(describe(problem) + " " + phase + " in blocks of the prepared size, block "
                              + juce::String(runner.stats.blocks),
                          here);
            return false;
        }
        frames += block;
    }
    std::uniform_int_distribution<int> size(1, block);
    std::uniform_int_distribution<int> zeroChance(0, 63);
    frames = 0;
    while (frames < target)
    {
        // From level 4 about one block in 64 is empty. At lower levels the && stops before
        // zeroChance draws, so the generator yields a different series of sizes than at level 4
        // for the same seed.
        const int n = (s.level() >= 4 && zeroChance(random) == 0) ? 0 : size(random);
        const auto problem = runner.run(n);
        if (problem.kind != nullptr)
        {
            s.report.fail(describe(problem) + " " + phase + " in a block of " + juce::String(n) + " frames", here);
            return false;
        }
        // An empty block counts as one frame, so that each pass of the loop moves towards the
        // target.
        frames += juce::jmax(n, 1);
    }
    if (s.level() < 3)
        return true;
    // Sizes here can reach kLargestHostBlock, for instance with 4096 prepared. Both checks that
    // call renderBoth therefore construct their BlockRunner with that constant; a new caller with
    // a smaller runner would have to stay below level 3.
    auto larger = sizesAbove(block);
    for (frames = 0; frames < target / 2;)
    {
        const int n = larger(random);
        const auto problem = runner.run(n);
        if (problem.kind != nullptr)
        {
            s.report.fail(describe(problem) + " " + phase + " in a block of " + juce::String(n)
                              + " frames, larger than prepared",
                          here);
            return false;
        }
        frames += n;
    }
    return true;
}

// Collects the player's note-offs and renders them in one short block, so that notes are ended
// before the runner is released. The block has at most 64 frames and never exceeds the prepared
// size: with 16 prepared it has 16.
OutputProblem releaseNotes(BlockRunner& runner)
{
    juce::MidiBuffer offs;
    runner.player.releaseAll(offs);
    return runner.runWith(offs, juce::jmin(runner.preparedBlock(), 64), false);
}

// Sums over several runs whose stats are reset in between. Blocks and frames add up, while the
// peak is the largest seen, as a sum of peaks would mean nothing.
struct Totals
{
    int64_t blocks = 0, frames = 0;
    float peak = 0.0f;
    void add(const OutputStats& st)
    {
        blocks += st.blocks;
        frames += st.frames;
        peak = std::max(peak, st.peak);
    }
};
} // namespace

// ---- 2: processing at every rate and block size ----

void checkProcessing(Session& s)
{
    auto& report = s.report;
    const auto rates = ratesFor(s.level());
    const auto sizes = blockSizesFor(s.level());
    // Seconds per phase and combination. renderBoth spends this twice, and from level 3 on half as
    // much again on larger blocks.
    const double seconds = s.level() >= 5 ? 0.1 : 0.05;

    auto plugin = s.create(rates.front(), sizes.front());
    if (plugin == nullptr)
        return;
    BlockRunner runner(*plugin, kLargestHostBlock, s.options.seed + 2);
    runner.maxPeak = s.options.maxPeak;
    // Separate from the runner's own seed, so block sizes come from their own generator and a run
    // can be repeated from s.options.seed.
    std::mt19937 random(s.options.seed + 22);
    Totals all;
    int combinations = 0;
    for (double rate : rates)
    {
        Totals perRate;
        int64_t audible = 0;
        for (int block : sizes)
        {
            // Set before prepare, so that the context already names this combination while the
            // plug-in is being prepared.
            setCrashContext(2, "processing", { rate, block });
            runner.prepare(rate, block);
            // Cleared for each combination, because the silence test below must not be satisfied
            // by audible blocks of an earlier one. The totals are gathered separately in perRate
            // and all.
            runner.stats = {};
            bool ok = renderBoth(s, runner, seconds, random, "while playing");
            // releaseNotes sits in the initialiser and so runs even after renderBoth has failed;
            // only the report depends on ok. That way one combination yields one failure instead
            // of a chain of them.
            if (const auto problem = releaseNotes(runner); ok && problem.kind != nullptr)
            {
                report.fail(describe(problem) + " in the block of note-offs", { rate, block });
                ok = false;
            }
            runner.release();
            ++combinations;
            perRate.add(runner.stats);
            audible += runner.stats.audibleBlocks;
            // Skipped after a failure, since rendering stopped early there and silence would prove
            // nothing.
            if (ok && runner.stats.audibleBlocks == 0)
                report.fail("silent output although notes play", { rate, block });
        }
        // Added by hand because Totals::add takes the runner's OutputStats, not another Totals.
        all.blocks += perRate.blocks;
        all.frames += perRate.frames;
        all.peak = std::max(all.peak, perRate.peak);
        report.figure(juce::String(juce::roundToInt(rate)) + " Hz: " + juce::String(int(sizes.size())) + " block sizes, "
                      + kiloText(perRate.blocks) + " blocks, " + kiloText(perRate.frames) + " frames, "
                      + kiloText(audible) + " audible blocks, peak " + juce::String(perRate.peak, 3));
    }
    // A mono output, which a host may choose: the instrument plays into one channel.
    if (s.level() >= 4)
    {
        constexpr double rate = 48000.0;
        constexpr int block = 256;
        setCrashContext(2, "processing into a mono output", { rate, block });
        // The layout is changed while the runner is released: the loop above ended with release,
        // and prepare follows only once the new layout has been accepted.
        if (!plugin->setMainOutput(juce::AudioChannelSet::mono()))
            report.fail("a mono output layout is refused", { rate, block });
        else
        {
            runner.prepare(rate, block);
            runner.stats = {};
            if (renderBoth(s, runner, seconds, random, "into a mono output") && runner.stats.audibleBlocks == 0)
                report.fail("silent output into a mono output although notes play", { rate, block });
            // Ends the held notes before the release, as in the loop above, and before the output
            // goes back to stereo.
            releaseNotes(runner);
            runner.release();
            all.blocks += runner.stats.blocks;
            all.frames += runner.stats.frames;
            report.figure("mono output at 48000 Hz: " + kiloText(runner.stats.blocks) + " blocks, peak "
                          + juce::String(runner.stats.peak, 3));
            plugin->setMainOutput(juce::AudioChannelSet::stereo());
        }
    }
    report.figure(juce::String(combinations) + " rate and block-size combinations with releaseResources between: "
                  + kiloText(all.blocks) + " blocks rendered, " + juce::String(runner.player.notesPlayed()) + " notes and "
                  + kiloText(runner.player.eventsSent()) + " MIDI events, peak " + juce::String(all.peak, 3));
}

// ---- 3: rate and block-size changes without releaseResources ----

void checkRateChanges(Session& s)
{
    struct Setting
    {
        double rate;
        int block;
    };
    // From each rate to every other, small to large and back.
    std::vector<Setting> settings { { 48000, 512 },  { 96000, 64 },   { 44100, 4096 }, { 192000, 1 },
                                    { 88200, 300 },  { 48000, 2048 }, { 192000, 4096 }, { 44100, 16 },
                                    { 96000, 1024 }, { 88200, 128 },  { 44100, 1 },    { 192000, 256 },
                                    { 48000, 32 },   { 96000, 4096 }, { 88200, 2048 }, { 48000, 512 } };
    // Keeps the first eight settings, ending with 44100 Hz and 16 frames. They still hold both
    // very large and very small blocks, so the lower levels meet big jumps in both directions.
    if (s.level() <= 3)
        settings.resize(8);
    const double seconds = s.level() >= 4 ? 0.08 : 0.04;

    auto plugin = s.create(settings.front().rate, settings.front().block);
    if (plugin == nullptr)
        return;
    // kLargestHostBlock rather than the first setting's size, because one runner serves all
    // settings and renderBoth goes beyond the prepared size from level 3.
    BlockRunner runner(*plugin, kLargestHostBlock, s.options.seed + 3);
    runner.maxPeak = s.options.maxPeak;
    std::mt19937 random(s.options.seed + 33);
    Totals all;
    juce::StringArray path;
    for (const auto& setting : settings)
    {
        setCrashContext(3, "processing after a change without releaseResources", { setting.rate, setting.block });
        // There is deliberately no release and no releaseNotes before this call: the plug-in must
        // cope with a second prepare straight after playing. Adding either would turn this into
        // what checkProcessing already covers.
        runner.prepare(setting.rate, setting.block);
        // The host's transport stops, starts and jumps back between settings too.
        const auto step = &setting - settings.data();
        // step is the index of the setting, taken from its address, which works only because the
        // loop variable is a reference into the vector. The transport stands still at steps 1, 4,
        // 7 and so on, and rewinds at steps 3, 7, 11 and 15, so step 7 has both.
        runner.playHead.setPlaying(step % 3 != 1);
        if (step % 4 == 3)
            runner.playHead.rewind();
        // Reset for each setting, so that the silence test sees only what was rendered after this
        // change.
        runner.stats = {};
        const bool ok = renderBoth(s, runner, seconds, random, "after a change without releaseResources");
        all.add(runner.stats);
        if (ok && runner.stats.audibleBlocks == 0)
            s.report.fail("silent output after the change", { setting.rate, setting.block });
        // Rounding to tenths of a kilohertz gives short labels: 44100 becomes 441, then 44.1, and
        // is shown as "44.1k/4096".
        path.add(juce::String(juce::roundToInt(setting.rate / 100.0) / 10.0) + "k/" + juce::String(setting.block));
    }
    // And the ordinary way back: release, prepare again.
    runner.release();
    // Uses a setting that already occurred above, so a failure here points to the release in
    // between rather than to the rate or size.
    runner.prepare(48000.0, 512);
    runner.stats = {};
    if (renderBoth(s, runner, seconds, random, "after release and prepare") && runner.stats.audibleBlocks == 0)
        s.report.fail("silent output after release and prepare", { 48000.0, 512 });
    all.add(runner.stats);
    runner.release();

    // One less than the number of settings, as the first is a start and not a change: eight
    // settings make seven changes. The final release and prepare is not counted.
    s.report.figure(juce::String(int(settings.size()) - 1) + " changes: " + path.joinIntoString(" -> "));
    s.report.figure(kiloText(all.blocks) + " blocks rendered, " + kiloText(all.frames) + " frames, peak "
                    + juce::String(all.peak, 3));
}

// ---- 4: automation and parameter texts ----

namespace
{
// Built once, on the first call, and then shared by all parameters. The texts are near misses of
// numbers, units and words that a parser might accept halfway.
const juce::StringArray& junkTexts()
{
    static const juce::StringArray texts = [] {
        juce::StringArray t { "", " ", "abc", "nan", "NaN", "-nan", "inf", "-inf", "infinity", "1e40", "-1e40", "1e-45",
                              "1e309", "0x7f", "--1", "1..2", "1,5", "+", "-", ".", "e", "1e", "%", "Hz", "kHz", "dB",
                              "-dB", "ms", "\t\n", "12 345", "99999999999999999999999999999999", "-0", "0.5.5",
                              "One", "Off", "On", "1/0", "1/4T", "1/128", "semitones", "\xc2\xbd", "\xe2\x88\x9e",
                              "\xf0\x9f\x98\x80", "<PARAM/>", "\"", "'", "\\" };
        // Very long inputs: 600 digits are far beyond what a double can hold, and 300 minus signs
        // contain no number at all.
        t.add(juce::String::repeatedString("9", 600));
        t.add(juce::String::repeatedString("-", 300));
        return t;
    }();
    return texts;
}

// Tests for the normalised range in which JUCE parameters exchange values, both ends included. NaN
// and the infinities are rejected too.
bool inUnitRange(float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }
} // namespace

// Runs four stages on one instance: random changes during playback, each parameter at both ends,
// texts and values, and program changes. They share the runner, so each stage starts from the
// state the previous one left behind.
void checkAutomation(Session& s)
{
    auto& report = s.report;
    constexpr double rate = 48000.0;
    constexpr int prepared = 512;
    constexpr int changeEvery = 32;
    auto plugin = s.create(rate, prepared);
    if (plugin == nullptr)
        return;
    BlockRunner runner(*plugin, prepared, s.options.seed + 4);
    runner.maxPeak = s.options.maxPeak;
    runner.prepare(rate, prepared);
    std::mt19937 random(s.options.seed + 44);
    const auto params = plugin->pluginParameters();
    if (params.empty())
    {
        report.fail("no parameters to automate");
        return;
    }
    // The empty case has to be handled before this line: size() is unsigned, and 0 - 1 would wrap
    // to a huge upper bound.
    std::uniform_int_distribution<size_t> pick(0, params.size() - 1);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::uniform_int_distribution<int> howMany(1, 4);
    // Of eight equally likely draws, 0 selects the value 0.0 and 1 selects 1.0. The uniform
    // distribution alone would hardly ever hit the exact ends of the range.
    std::uniform_int_distribution<int> extreme(0, 7);

    // Random changes every 32 frames while notes play.
    const int blocks = s.level() >= 5 ? 6000 : s.level() >= 3 ? 2000 : 500;
    int64_t changes = 0;
    juce::String lastParameter;
    // At level 5 the 6000 blocks of 32 frames make 192000 frames, or 4 s of audio at 48000 Hz;
    // 2000 blocks make about 1.3 s and 500 about 0.3 s.
    for (int b = 0; b < blocks; ++b)
    {
        const int n = howMany(random);
        for (int i = 0; i < n; ++i)
        {
            const auto* p = params[pick(random)];
            const int e = extreme(random);
            const float v = e == 0 ? 0.0f : e == 1 ? 1.0f : uniform(random);
            // setValue is the call by which a host hands a value to the plug-in. The other
            // direction, setValueNotifyingHost, is exercised in checkThreadSafety.
            p->parameter->setValue(v);
            // Up to four parameters change before a block and only the last is remembered, so a
            // failure names a candidate and not a proven cause.
            lastParameter = p->id;
            ++changes;
        }
        setCrashContext(4, "automation", { rate, changeEvery, lastParameter });
        const auto problem = runner.run(changeEvery);
        if (problem.kind != nullptr)
        {
            report.fail(describe(problem) + " during automation (last set)", { rate, changeEvery, lastParameter });
            break;
        }
        // Gives the message loop a turn after every 128 blocks, as this loop otherwise occupies
        // the thread and posted messages would pile up.
        if (b % 128 == 127)
            pumpMessages(1);
    }
    report.figure(kiloText(changes) + " random parameter changes every " + juce::String(changeEvery) + " frames over "
                  + kiloText(runner.stats.blocks) + " blocks, peak " + juce::String(runner.stats.peak, 3));

    // Every parameter at both ends of its range, one at a time, while notes play.
    for (const auto* p : params)
    {
        // Kept so that the parameter can be put back after both extremes. Otherwise the extremes
        // would accumulate, and a failure could stem from an earlier parameter than the one named.
        const float before = p->parameter->getValue();
        for (float v : { 0.0f, 1.0f })
        {
            setCrashContext(4, "parameter at the end of its range", { rate, prepared, p->id });
            p->parameter->setValue(v);
            // Two blocks of 256 frames per value. The break leaves only this inner loop, so the
            // other end of the range is still tried after a failure.
            for (int i = 0; i < 2; ++i)
                if (auto problem = runner.run(prepared / 2); problem.kind != nullptr)
                {
                    report.fail(describe(problem) + " with the parameter at " + juce::String(v, 1), { rate, prepared, p->id });
                    break;
                }
        }
        p->parameter->setValue(before);
    }

    // Values and texts over every parameter's range, and junk text.
    const int steps = s.level() >= 5 ? 200 : s.level() >= 3 ? 50 : 10;
    int64_t textsRead = 0, junkRead = 0, inexact = 0;
    juce::StringArray otherValue;
    int parametersFuzzed = 0;
    for (const auto* p : params)
    {
        auto* parameter = p->parameter;
        setCrashContext(4, "parameter texts", { rate, 0, p->id });
        // 0 stands for a continuous parameter from here on. JUCE reports a very large step count
        // for those, so getNumSteps alone would not tell them apart.
        const int discreteSteps = parameter->isDiscrete() ? parameter->getNumSteps() : 0;
        // A stepped parameter with 2 to 4096 steps is visited at each step; others get evenly
        // spaced points including both ends. Five steps give 0, 0.25, 0.5, 0.75 and 1; a
        // continuous parameter at level 3 gets 51 points, 0.02 apart.
        const int points = discreteSteps > 1 && discreteSteps <= 4096 ? discreteSteps : steps + 1;
        int unreadable = 0;
        for (int i = 0; i < points; ++i)
        {
            const float v = float(i) / float(juce::jmax(1, points - 1));
            parameter->setValue(v);
            const auto text = parameter->getText(v, 1024);
            ++textsRead;
            if (text.trim().isEmpty())
            {
                report.fail("no text for the value " + juce::String(v, 4), { 0.0, 0, p->id });
                continue;
            }
            // The round trip is value to text to value. The result must lie in the unit range
            // before it is turned back into text below, hence the continue.
            const float back = parameter->getValueForText(text);
            if (!inUnitRange(back))
            {
                report.fail("its own text \"" + text + "\" reads as " + juce::String(back), { 0.0, 0, p->id });
                continue;
            }
            // A text shows a rounded value: reading it back may land a display step away, but not
            // on another value (another step of a stepped parameter, or 1 % of the range).
            const auto again = parameter->getText(back, 1024);
            // The texts are compared first, because equal texts mean that the user sees no
            // difference even if the two values differ slightly.
            if (again == text)
                continue;
            ++inexact;
            // With five steps and i = 2, a value of 0.55 gives 2.2 and rounds to the same step,
            // while 0.7 gives 2.8 and rounds to step 3.
            const bool sameStep = discreteSteps > 1 ? juce::roundToInt(back * float(discreteSteps - 1)) == i
                                                    : std::fabs(back - v) <= 0.01f;
            // Its own display text read as another value is a wrong value for whoever types it.
            if (!sameStep && ++unreadable == 1)
            {
                // Reached only for a parameter's first such text, so each parameter is reported
                // and listed once, however many of its texts are affected.
                otherValue.add(p->id);
                report.fail("its own text \"" + text + "\" reads as \"" + again + "\"", { 0.0, 0, p->id });
            }
        }
        // Junk need not be refused. The only demand is that whatever value comes back can be given
        // to a parameter, which means finite and from 0 to 1.
        for (const auto& junk : junkTexts())
        {
            const float v = parameter->getValueForText(junk);
            ++junkRead;
            // The text is cut to 20 characters because two of the junk texts are hundreds of
            // characters long.
            if (!inUnitRange(v))
                report.fail("the text \"" + junk.substring(0, 20) + "\" reads as " + juce::String(v), { 0.0, 0, p->id });
        }
        // Back to the default, so that the last value tried does not affect the blocks rendered
        // later.
        parameter->setValue(parameter->getDefaultValue());
        ++parametersFuzzed;
        if (parametersFuzzed % 16 == 0)
        {
            runner.run(prepared);
            pumpMessages(1);
        }
    }
    report.figure(juce::String(parametersFuzzed) + " parameters fuzzed: " + kiloText(textsRead) + " value texts read back ("
                  + kiloText(inexact) + " a display step away), " + kiloText(junkRead) + " junk texts parsed");
    if (!otherValue.isEmpty())
        report.figure(juce::String(otherValue.size()) + " parameters read some of their own texts as another value");

    // Program changes while playing.
    auto& processor = plugin->processor();
    const int programs = processor.getNumPrograms();
    if (programs > 1)
    {
        // Level 5 loads each program once, in order. Below it, at most 20 are drawn at random, and
        // the same one may come up twice.
        const int loads = s.level() >= 5 ? programs : juce::jmin(programs, 20);
        std::uniform_int_distribution<int> program(0, programs - 1);
        for (int i = 0; i < loads; ++i)
        {
            const int n = s.level() >= 5 ? i : program(random);
            setCrashContext(4, "program " + juce::String(n), { rate, prepared });
            // Loaded without releasing notes or preparing again, as when a user switches programs
            // in the middle of playing.
            processor.setCurrentProgram(n);
            pumpMessages(1);
            // Two blocks after each load. A problem ends only this program's blocks, and the loop
            // goes on to the next program.
            for (int b = 0; b < 2; ++b)
                if (auto problem = runner.run(prepared); problem.kind != nullptr)
                {
                    report.fail(describe(problem) + " after loading program " + juce::String(n) + " \""
                                    + processor.getProgramName(n) + "\"",
                                { rate, prepared });
                    break;
                }
        }
        report.figure(juce::String(loads) + " programs loaded while playing");
    }
}

// ---- 6: thread safety ----

void checkThreadSafety(Session& s)
{
    auto& report = s.report;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    const Where here { rate, block };
    auto plugin = s.create(rate, block);
    if (plugin == nullptr)
        return;
    BlockRunner runner(*plugin, block, s.options.seed + 6);
    runner.maxPeak = s.options.maxPeak;
    runner.prepare(rate, block);
    const auto params = plugin->pluginParameters();
    if (params.empty())
    {
        report.fail("no parameters to set");
        return;
    }

    // At 256 frames and 48000 Hz, 1500 blocks are 8 s of audio, 800 about 4.3 s and 500 about 2.7
    // s.
    const int64_t targetBlocks = s.level() >= 5 ? 1500 : s.level() >= 3 ? 800 : 500;
    // The two atomics are the only variables of this function that both threads use while the
    // audio thread runs. problem and audioCounts are plain: the audio thread alone writes them,
    // and they are read after join, which orders those accesses. The runner likewise belongs to
    // the audio thread until then.
    std::atomic<bool> running { true };
    std::atomic<int64_t> done { 0 };
    OutputProblem problem;
    RealtimeCounts audioCounts;
    // The lambda refers to locals of this function, and destroying a std::thread that is still
    // joinable ends the program. Any return added between here and the join would break this.
    std::thread audio([&] {
        while (running)
        {
            auto found = runner.run(block, true);
            // Keeps the first problem and carries on, so that done still reaches the target and
            // the setter loop does not wait for the deadline.
            if (found.kind != nullptr && problem.kind == nullptr)
                problem = found;
            done.fetch_add(1);
        }
        // Taken on the audio thread itself as its last act, then judged after the join.
        audioCounts = realtimeCounts();
    });

    // The message thread: gestures on random parameters as an editor or a host's automation
    // lane makes them, texts for display, and now and then a save and a program change.
    std::mt19937 random(s.options.seed + 66);
    std::uniform_int_distribution<size_t> pick(0, params.size() - 1);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    int64_t sets = 0, saves = 0, programChanges = 0;
    auto& processor = plugin->processor();
    // Bounds the loop below when audio makes too little progress. The join still waits for the
    // block being processed.
    const auto deadline = juce::Time::getMillisecondCounter() + 120000;
    while (done.load() < targetBlocks && juce::Time::getMillisecondCounter() < deadline)
    {
        const auto* p = params[pick(random)];
        setCrashContext(6, "parameter set while processing", { rate, block, p->id });
        // Each begin needs its matching end, as JUCE expects of gestures, so nothing between the
        // two may leave the loop body.
        p->parameter->beginChangeGesture();
        for (int i = 0; i < 4; ++i)
            p->parameter->setValueNotifyingHost(uniform(random));
        p->parameter->endChangeGesture();
        juce::ignoreUnused(p->parameter->getText(p->parameter->getValue(), 64));
        ++sets;
        // Saving reads the whole state while the audio thread is processing and setters have just
        // run. It is done only at every 64th gesture to leave time for the others.
        if (sets % 64 == 0)
        {
            juce::MemoryBlock state;
            processor.getStateInformation(state);
            ++saves;
        }
        // From level 4, gesture 500 loads program 1 and gesture 1000 program 2, wrapping round at
        // the end: with three programs, gesture 1500 loads program 0. The test for more than one
        // program also keeps the modulo from dividing by zero.
        if (s.level() >= 4 && sets % 500 == 0 && processor.getNumPrograms() > 1)
        {
            processor.setCurrentProgram(int(sets / 500) % processor.getNumPrograms());
            ++programChanges;
        }
        if (sets % 16 == 0)
            pumpMessages(1);
    }
    // Must come before the join, as the audio loop has no other way to end. The thread may finish
    // a few blocks beyond the target, so done is read again afterwards.
    running = false;
    audio.join();

    if (done.load() < targetBlocks)
        report.fail("only " + juce::String(done.load()) + " blocks processed in 120 s", here);
    if (problem.kind != nullptr)
        report.fail(describe(problem) + " while another thread set parameters", here);
    report.figure(kiloText(done.load()) + " blocks processed on the audio thread while the message thread made "
                  + kiloText(sets) + " parameter gestures, " + juce::String(saves) + " state saves and "
                  + juce::String(programChanges) + " program changes");
    judgeAudioThread(s, audioCounts, done.load(), here, "while the message thread set parameters");
}

// ---- 7: nothing on the audio thread that can block ----

namespace
{
// Lists only the counts above zero, so an all-zero record gives an empty text. Plain lock
// acquisitions are left out; they appear only in the closing figure of checkRealtime.
juce::String countsText(const RealtimeCounts& c)
{
    juce::StringArray parts;
    if (c.allocations > 0)
        parts.add(juce::String(c.allocations) + " malloc");
    if (c.newCalls > 0)
        parts.add(juce::String(c.newCalls) + " operator new");
    if (c.frees > 0)
        parts.add(juce::String(c.frees) + " free/delete");
    if (c.contendedLocks > 0)
        parts.add(juce::String(c.contendedLocks) + " waits for a lock");
    if (c.conditionWaits > 0)
        parts.add(juce::String(c.conditionWaits) + " condition waits");
    if (c.semaphoreWaits > 0)
        parts.add(juce::String(c.semaphoreWaits) + " semaphore waits");
    if (c.sleeps > 0)
        parts.add(juce::String(c.sleeps) + " sleeps");
    if (c.fileOrConsoleCalls > 0)
        parts.add(juce::String(c.fileOrConsoleCalls) + " file or console calls");
    return parts.joinIntoString(", ");
}

bool offending(const RealtimeCounts& c) { return c.anyHeapActivity() || c.anyBlocking() || c.fileOrConsoleCalls > 0; }
} // namespace

// For each setting: warm up unwatched, play without changes, change parameters one by one, then
// play with automation and varying sizes. The order narrows down the cause, because each later
// phase is judged only if plain playing showed nothing.
void checkRealtime(Session& s)
{
    auto& report = s.report;
    struct Setting
    {
        double rate;
        int block;
    };
    // The first entry matters most: the one-by-one parameter pass runs only with it.
    std::vector<Setting> settings { { 48000.0, 512 } };
    if (s.level() >= 3)
        settings.push_back({ 44100.0, 128 });
    if (s.level() >= 4)
        settings.push_back({ 96000.0, 4096 });
    // Audio watched per setting, after half a second of warm-up.
    const double measuredSeconds = s.level() >= 5 ? 3.0 : s.level() >= 3 ? 1.5 : 0.75;

    auto plugin = s.create(settings.front().rate, settings.front().block);
    if (plugin == nullptr)
        return;
    const auto params = plugin->pluginParameters();
    BlockRunner runner(*plugin, kLargestHostBlock, s.options.seed + 7);
    runner.maxPeak = s.options.maxPeak;
    std::mt19937 random(s.options.seed + 77);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    RealtimeCounts total;
    int64_t watchedBlocks = 0;
    int reported = 0;

    for (const auto& setting : settings)
    {
        const Where here { setting.rate, setting.block };
        runner.prepare(setting.rate, setting.block);
        // Warm-up: a second of playing and automation, unwatched.
        setCrashContext(7, "warm-up", here);
        // Half a second, but at least 50 blocks: 512 frames at 48000 Hz would give 46 and is
        // raised to 50, while 128 frames at 44100 Hz gives 172.
        const int warmUp = juce::jmax(50, int(0.5 * setting.rate / setting.block));
        for (int i = 0; i < warmUp; ++i)
        {
            // Goes through the parameters in turn, so first-time work caused by a change can
            // happen before watching starts. The test also prevents a modulo by zero.
            if (!params.empty())
                params[size_t(i) % params.size()]->parameter->setValue(uniform(random));
            runner.run(setting.block);
        }
        // Lets messages posted during the warm-up be handled before the first watched block.
        pumpMessages(20);

        // One watched block; the counts when it did something it must not, else nothing.
        auto watchBlock = [&](int frames) -> std::optional<RealtimeCounts> {
            // Reset, run and read must stay adjacent. Callers set parameters beforehand, so
            // whatever setValue does itself falls before the reset and is not charged to
            // processBlock.
            resetRealtimeCounts();
            runner.run(frames, true);
            const auto c = realtimeCounts();
            // Added for every watched block, offending or not, because the closing figure also
            // gives the average of lock acquisitions.
            total.add(c);
            ++watchedBlocks;
            return offending(c) ? std::optional<RealtimeCounts>(c) : std::nullopt;
        };
        // Offending blocks of a phase, reported once with the first one's circumstances.
        struct Tally
        {
            int offending = 0, watched = 0;
            RealtimeCounts sum;
            int firstFrames = 0;
            juce::String firstParameter;
        };
        auto count = [](Tally& t, const std::optional<RealtimeCounts>& c, int frames, const juce::String& parameter) {
            ++t.watched;
            if (!c)
                return;
            // The post-increment is zero only for the first offending block, whose size and
            // parameter are then kept for the report.
            if (t.offending++ == 0)
            {
                t.firstFrames = frames;
                t.firstParameter = parameter;
            }
            t.sum.add(*c);
        };
        auto reportTally = [&](const Tally& t, const juce::String& what) {
            if (t.offending > 0)
                report.fail(countsText(t.sum) + " inside processBlock in " + juce::String(t.offending) + " of "
                                + juce::String(t.watched) + " blocks " + what + " (the first of "
                                + juce::String(t.firstFrames) + " frames"
                                + (t.firstParameter.isEmpty() ? juce::String() : ", after a change of the parameter")
                                + ")",
                            { setting.rate, setting.block, t.firstParameter });
        };

        // Playing alone first: what happens in every block is not a parameter's doing.
        setCrashContext(7, "playing without parameter changes", here);
        // Serves as the baseline: if any of these 64 blocks offends, the parameter pass is skipped
        // and the steady phase is not reported separately.
        Tally playing;
        for (int i = 0; i < 64; ++i)
            count(playing, watchBlock(setting.block), setting.block, {});
        reportTally(playing, "while playing with no parameter change");

        // Each parameter changed alone, so that a change that allocates is named (once is enough).
        const bool first = &setting == &settings.front();
        // Iterates over an empty list of the same type when plain playing already offends or this
        // is not the first setting. Otherwise each parameter would be blamed for something that
        // happens anyway.
        for (const auto* p : playing.offending == 0 && first ? params : decltype(params) {})
        {
            setCrashContext(7, "a parameter change", { setting.rate, setting.block, p->id });
            const float v = p->parameter->getValue();
            // Moves the value by 0.37 towards the far side, so it stays in range without clamping:
            // 0.2 becomes 0.57 and 0.8 becomes 0.43.
            p->parameter->setValue(v < 0.5f ? v + 0.37f : v - 0.37f);
            // The counter rises only for offending blocks, and after 20 reports further ones are
            // dropped to keep the output readable. Their counts still enter the total.
            if (auto c = watchBlock(setting.block); c && ++reported <= 20)
                report.fail(countsText(*c) + " inside processBlock after the parameter changed",
                            { setting.rate, setting.block, p->id });
        }

        // Steady playing with automation and blocks of any size up to the prepared one, and some
        // larger than it.
        setCrashContext(7, "steady state", here);
        Tally steady;
        std::uniform_int_distribution<int> size(1, setting.block);
        auto larger = sizesAbove(setting.block);
        // At level 5, 512 frames and 48000 Hz, this gives 144000 / 384 = 375 blocks. With 0.75 s
        // it would be 93 and is raised to 100.
        const int measuredBlocks = juce::jmax(100, int(measuredSeconds * setting.rate / (0.75 * setting.block)));
        for (int i = 0; i < measuredBlocks; ++i)
        {
            juce::String parameter;
            if (!params.empty() && i % 3 == 0)
            {
                // Every third block changes one parameter, in order: block 0 the first, block 3
                // the second, wrapping round at the end of the list.
                const auto* p = params[size_t(i / 3) % params.size()];
                p->parameter->setValue(uniform(random));
                parameter = p->id;
            }
            // A cycle of four: full size, a random size up to it, full size, then a size above it.
            // Half the blocks thus have exactly the prepared size.
            const int frames = i % 2 == 0 ? setting.block : i % 4 == 1 ? size(random) : larger(random);
            count(steady, watchBlock(frames), frames, parameter);
        }
        // Left out when plain playing already offended, since the same cause would be reported a
        // second time.
        if (playing.offending == 0)
            reportTally(steady, "while playing with automation");
        runner.release();
    }

    report.figure(kiloText(watchedBlocks) + " processBlock calls watched after warm-up at " + juce::String(int(settings.size()))
                  + " settings" + (allocatorWatched() ? "" : " (allocator not intercepted in this build)"));
    // Covers watched blocks only, as warm-up blocks never enter total. The jmax guards the average
    // against a division by zero.
    report.figure("heap: " + juce::String(total.allocations) + " malloc, " + juce::String(total.newCalls)
                  + " operator new, " + juce::String(total.frees) + " free/delete; locks: "
                  + kiloText(int64_t(total.lockAcquisitions)) + " acquired ("
                  + juce::String(double(total.lockAcquisitions) / double(juce::jmax<int64_t>(1, watchedBlocks)), 1)
                  + " per block), " + juce::String(total.contendedLocks) + " waited; " + juce::String(total.conditionWaits)
                  + " condition waits, " + juce::String(total.semaphoreWaits) + " semaphore waits, "
                  + juce::String(total.sleeps) + " sleeps, " + juce::String(total.fileOrConsoleCalls)
                  + " file or console calls");
}
} // namespace velmora::validate
