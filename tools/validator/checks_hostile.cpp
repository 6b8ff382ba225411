// Hostile input through the plug-in's real paths, as an attacker or an unlucky user gives it:
// damaged states handed to the loaded VST3 bundle through the framework's wrapper, as a host
// restores a project (10), and hostile preset, controller-map and pack files in a scratch user
// folder (11). Each case has a time bound: one that takes longer than a second fails the check,
// and one that hangs ends the run with the case named.

#include "harness.h"

#include "common/notification_store.h"
#include "common/string_fold.h"
#include "editor/section_panel_notifications.h"
#include "presets/plugin_preset_manager.h"
#include "presets/store_manager.h"
#include "processor/state_document.h"
#include "processor/velmora_processor.h"
#include "standalone/standalone_settings.h"
#include "tests/browser/local_http_server.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace velmora::validate
{
namespace
{
// Runs two checks, checkDamagedStates and checkHostileFiles, that hand bad input to the plug-in
// and measure what it costs. The first saves a good state, lets a StateDamager derive broken
// variants from its bytes, feeds them in one by one, then requires the good state to restore and
// sound. The second compares instantiation with and without bad files, then drives the processor's
// own file, pack and service code directly. Most steps go through timedCase, which sets the crash
// context and arms the shared CaseTimer. A ScratchConfig must be in place before anything that
// reads the user folder is created, because it works through an environment variable of the whole
// process.
constexpr double kCaseSeconds = 1.0;      // CPU seconds: no case may take longer
// Wall seconds: a case that waits (a pipe, a socket) burns no CPU time; this catches it long
// before the hang timer, with room for a loaded machine.
constexpr double kCaseWallSeconds = 5.0;
// CaseTimer looks at the clock in steps of 100 ms, so the process ends up to about a tenth of a
// second after this bound.
constexpr double kHangSeconds = 30.0;     // a case this slow is a hang: the run ends naming it
constexpr char kTrailerMagic[] = "JUCEPrivateData";
// 15 bytes: sizeof also counts the closing zero of the literal, which the trailer in the state
// does not carry.
constexpr size_t kMagicBytes = sizeof(kTrailerMagic) - 1;

// The process's CPU time: a stall on hostile input burns it, while a machine busy with other work
// does not add to it (a case that blocks instead is the hang timer's).
double cpuSeconds()
{
    timespec t {};
    // This clock adds up all threads of the process, so work that a case hands to a background
    // thread counts too, and so does whatever unrelated threads of the process do meanwhile.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Ends the process when the armed case outlives its hard bound, naming it.
class CaseTimer
{
public:
    CaseTimer()
        : thread([this] { loop(); })
    {
    }
    // The flag is set under the mutex and the thread joined before the members go away. Without
    // the join, destroying a running std::thread would terminate the process.
    ~CaseTimer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }
    // Starts the countdown for one case; arming again while armed just moves the deadline. The
    // text printed on a hang comes from the crash context, so that has to be set before this call.
    void arm(int checkNumber)
    {
        std::lock_guard<std::mutex> lock(mutex);
        check = checkNumber;
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(kHangSeconds * 1000.0));
        armed = true;
    }
    // The thread tests the deadline and exits while holding the mutex, so once this returns it can
    // no longer end the process over the case that just finished.
    void disarm()
    {
        std::lock_guard<std::mutex> lock(mutex);
        armed = false;
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!quit)
        {
            // Waiting releases the mutex, which is what lets arm(), disarm() and the destructor
            // in. An early or spurious wake does no harm, as the flags and the deadline are tested
            // again on each pass.
            wake.wait_for(lock, std::chrono::milliseconds(100));
            if (armed && std::chrono::steady_clock::now() > deadline)
            {
                std::printf("    FAIL [%d]: a case did not finish within %.0f s: %s\nRESULT: FAIL (check %d hung)\n", check,
                            kHangSeconds, crashContext(), check);
                // _exit does not flush the stdio buffers, so without this the line naming the case
                // could be lost when the output goes to a file or a pipe.
                std::fflush(stdout);
                // _exit skips destructors and exit handlers. An ordinary exit could wait for the
                // very code that hangs.
                _exit(3);
            }
        }
    }

    // Guards the two flags, the check number and the deadline, which the calling thread writes and
    // the timer's thread reads.
    std::mutex mutex;
    std::condition_variable wake;
    bool quit = false, armed = false;
    int check = 0;
    std::chrono::steady_clock::time_point deadline;
    // Has to stay the last member: members are constructed in the order of declaration, and loop()
    // starts at once and uses the mutex, the condition variable and the flags.
    std::thread thread;
};

// Runs one case under the bounds (CPU time, wall time, the hang timer); returns its CPU seconds.
template <typename Fn>
double timedCase(Session& s, CaseTimer& timer, int check, const juce::String& what, Fn&& fn,
                 double wallBound = kCaseWallSeconds)
{
    // Set before arming, since the timer's thread prints this text on a hang and would otherwise
    // name the previous case.
    setCrashContext(check, what, {});
    timer.arm(check);
    const double start = cpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    fn();
    const double seconds = cpuSeconds() - start;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    timer.disarm();
    // Both bounds are tested after the case has returned, and a breach is reported without
    // stopping the run. One thread computing for 5.5 s breaks both default bounds and gives two
    // failures; a case that sleeps for 5.5 s breaks just the wall bound.
    if (seconds > kCaseSeconds)
        s.report.fail("took " + juce::String(seconds, 2) + " CPU s (more than " + juce::String(kCaseSeconds, 0) + " s): " + what);
    if (wall > wallBound)
        s.report.fail("took " + juce::String(wall, 2) + " s (more than " + juce::String(wallBound, 1) + " s): " + what);
    return seconds;
}

// ---- the host's VST3 state ----

juce::MemoryBlock componentOf(const juce::MemoryBlock& hostBlob)
{
    // Stays empty when the blob cannot be read or has no IComponent child. The reason text is
    // dropped, so a caller has to judge by the size, as checkDamagedStates does.
    juce::MemoryBlock bytes;
    juce::String reason;
    if (auto xml = velmora::statedoc::readBlob(hostBlob.getData(), int(hostBlob.getSize()), "VST3PluginState", reason))
        if (const auto* component = velmora::fold::childNamed(*xml, "IComponent"))
            bytes.fromBase64Encoding(component->getAllSubText());
    return bytes;
}

// The reverse of componentOf. Base64 hides whatever the bytes are, so the outer XML stays well
// formed and the damage gets past it to the code that reads the component.
juce::MemoryBlock hostBlobOf(const juce::MemoryBlock& component)
{
    juce::XmlElement state("VST3PluginState");
    // JUCE's toBase64Encoding writes its own form, with the byte count in front of the characters,
    // and fromBase64Encoding expects that form. Text from an ordinary base64 encoder would not
    // read back.
    state.createNewChildElement("IComponent")->addTextElement(component.toBase64Encoding());
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(state, blob);
    return blob;
}

// The instrument's blob around XML text: "VC2!", the text's length, the text, a zero byte.
juce::MemoryBlock instrumentBlob(const std::string& xml)
{
    juce::MemoryOutputStream out;
    out.write("VC2!", 4);
    // The length leaves out the closing zero. A text of 100 bytes gives 4 + 4 + 100 + 1 = 109
    // bytes, and the StateDamager constructor takes the same 9 extra bytes off again.
    out.writeInt(int(xml.size()));
    out.write(xml.data(), xml.size());
    out.writeByte(0);
    return out.getMemoryBlock();
}

// Instrument bytes with the wrapper's trailer: eight zero bytes, private data, its size, magic.
juce::MemoryBlock withTrailer(const juce::MemoryBlock& instrument, const juce::MemoryBlock& privateData, uint64_t sizeField)
{
    // sizeField is written as given and never compared with privateData, which is how forgedTail
    // builds trailers that lie. With no private data the trailer takes 8 + 0 + 8 + 15 = 31 bytes.
    juce::MemoryOutputStream out;
    out.write(instrument.getData(), instrument.getSize());
    out.writeInt64(0);
    out.write(privateData.getData(), privateData.getSize());
    out.writeInt64(juce::int64(sizeField));
    // The stream operator writes the characters without a closing zero, so the magic is the very
    // end of the block, where the StateDamager constructor also counts from.
    out << kTrailerMagic;
    return out.getMemoryBlock();
}

// One case: the words that go into the report and the crash context, and the bytes that hostBlobOf
// wraps for the host.
struct DamagedState
{
    juce::String what;
    juce::MemoryBlock component;
};

// The damaged states, one kind after another, from one seed.
class StateDamager
{
public:
    // Keeps a reference to savedComponent, so that block must outlive this object. All kinds draw
    // from the one generator, so the same seed and the same sequence of make() calls repeat the
    // same damage; one more draw in a single kind changes the cases after it.
    StateDamager(const juce::MemoryBlock& savedComponent, uint32_t seed)
        : saved(savedComponent), random(seed)
    {
        // The instrument's part and its document text, for damage that keeps the wrapping.
        uint64_t privateSize = 0;
        const auto* data = static_cast<const char*>(saved.getData());
        // A block shorter than an empty trailer has no size field to read, and the address would
        // lie before its start. privateSize then stays 0.
        if (saved.getSize() >= kMagicBytes + 16)
            std::memcpy(&privateSize, data + saved.getSize() - kMagicBytes - 8, 8);
        // Counted from the end: 15 bytes of magic, 8 of size, the private data, 8 zero bytes. A
        // block of 1000 bytes with 20 private bytes has a trailer of 51, which leaves 949 for the
        // instrument. When the sum does not fit in the block, the whole block is taken as the
        // instrument's part.
        const size_t trailer = size_t(privateSize) + kMagicBytes + 16;
        instrument = juce::MemoryBlock(data, trailer <= saved.getSize() ? saved.getSize() - trailer : saved.getSize());
        // Drops the magic and the length in front (8 bytes) and the closing zero (1 byte). A part
        // of 9 bytes or fewer leaves the document empty.
        if (instrument.getSize() > 9)
            document.assign(static_cast<const char*>(instrument.getData()) + 8, instrument.getSize() - 9);
        // The first '>' in the text, or npos when there is none; documentWith tests for that
        // before it inserts.
        rootEnd = document.find('>');
    }

    // Has to agree with the switch in make(). The last kind sits under the default label, so a new
    // kind needs a case of its own and a higher count here, or it is never reached.
    static constexpr int kKinds = 9;

    // The index picks the kind in rotation and the generator picks the details: 0, 9 and 18 all
    // give random bytes, but different ones.
    DamagedState make(int index)
    {
        switch (index % kKinds)
        {
        case 0: return randomBytes();
        case 1: return bitFlips();
        case 2: return truncated();
        case 3: return forgedTail();
        case 4: return deepNesting();
        case 5: return manyAttributes();
        case 6: return entityFlood();
        case 7: return longStrings();
        default: return editedText();
        }
    }

private:
    // Both ends are included, so upTo(4) has five outcomes and suits an array of five. A negative
    // n counts as 0, because the distribution requires a range that is not reversed.
    int upTo(int n) { return std::uniform_int_distribution<int>(0, juce::jmax(0, n))(random); }
    uint64_t any64() { return (uint64_t(random()) << 32) ^ random(); }

    // The saved document with `attributes` inserted into the root element.
    juce::MemoryBlock documentWith(const std::string& attributes)
    {
        // With no '>' to insert before, the attribute text alone becomes the document, and the
        // blob gets no trailer.
        if (rootEnd == std::string::npos)
            return instrumentBlob(attributes);
        // Works on a copy, so one case's damage does not carry over to the next. The attributes go
        // in right before the '>', which turns <x a="1"> into <x a="1" u0="1">; this is why the
        // callers start their text with a space.
        std::string text = document;
        text.insert(rootEnd, attributes);
        // The length field is worked out anew for the longer text and the trailer is a valid empty
        // one, so the wrapping holds and the load falls on the document's reader. The private data
        // of the saved state is not carried over.
        return withTrailer(instrumentBlob(text), {}, 0);
    }

    DamagedState randomBytes()
    {
        // 0 to 2048 bytes, so an empty component is among the cases. Where the magic is put on,
        // the length field behind it stays random.
        juce::MemoryBlock bytes(size_t(upTo(2048)));
        for (size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = char(random());
        // Half of them wear the instrument's magic, so that they reach its reader.
        if (bytes.getSize() >= 8 && random() % 2 == 0)
            bytes.copyFrom("VC2!", 0, 4);
        return { "random bytes (" + juce::String(int(bytes.getSize())) + ")", bytes };
    }

    DamagedState bitFlips()
    {
        // Flips 1 to 8 bits in a copy. Bit 19, for instance, is in byte 2 under the mask 1 << 3.
        // The same bit can be drawn twice and so be turned back, which makes the number in the
        // text a count of flips, not of changed bits.
        juce::MemoryBlock bytes(saved);
        const int flips = 1 + upTo(7);
        for (int i = 0; i < flips; ++i)
        {
            const int bit = upTo(int(bytes.getSize()) * 8 - 1);
            bytes[size_t(bit / 8)] = char(bytes[size_t(bit / 8)] ^ (1 << (bit % 8)));
        }
        return { juce::String(flips) + " bit flips of a saved state", bytes };
    }

    DamagedState truncated()
    {
        // Keeps 0 to size - 1 bytes, so at least one byte is lost. The cut can fall in the
        // trailer, the document or the header.
        const int keep = upTo(int(saved.getSize()) - 1);
        return { "a saved state cut to " + juce::String(keep) + " of " + juce::String(int(saved.getSize())) + " bytes",
                 juce::MemoryBlock(saved.getData(), size_t(keep)) };
    }

    DamagedState forgedTail()
    {
        // Five ways to damage the end of the block, where a reader finds the private data by its
        // size. The first has no instrument part at all; the others keep it intact.
        switch (upTo(4))
        {
        case 0:
        {
            // The report's case: a size of 2^31 - 1 right in front of the magic, and random ones.
            const uint64_t size = random() % 2 == 0 ? 0x7fffffffu : any64();
            juce::MemoryOutputStream out;
            for (int i = upTo(16); i > 0; --i)
                out.writeByte(char(random()));
            // At most 16 random bytes stand in front of this field, so a size of 2^31 - 1 reaches
            // far back beyond the start of the block.
            out.writeInt64(juce::int64(size));
            out << kTrailerMagic;
            return { "a bare trailer with size " + juce::String(juce::int64(size)), out.getMemoryBlock() };
        }
        case 1:
        {
            // The field is 8 more than this because withTrailer puts eight zero bytes in front of
            // it. With 949 instrument bytes and a draw of 0, size is 950 and the field 958, while
            // 957 bytes precede the field: an overrun of exactly one byte. The largest overrun is
            // 65.
            const uint64_t size = instrument.getSize() + 1 + uint64_t(upTo(64));
            return { "a saved state whose trailer size overruns by " + juce::String(juce::int64(size - instrument.getSize())),
                     withTrailer(instrument, {}, size + 8) };
        }
        case 2:
        {
            // A full 64-bit value, which can also turn negative or wrap when a reader narrows it
            // or adds the length of the trailer to it.
            const uint64_t size = any64();
            return { "a saved state with trailer size " + juce::String(juce::int64(size)), withTrailer(instrument, {}, size) };
        }
        case 3:
        {
            // Private data of the right size whose own counts are damage.
            juce::MemoryBlock data;
            {
                // The stream grows the block in larger steps and trims it to the bytes written
                // when it is destroyed. The inner scope makes that happen before getSize() is used
                // for the size field below.
                juce::MemoryOutputStream out(data, false);
                out.writeString("JUCEPrivateData");
                // Follows the layout of a serialised juce::ValueTree: type name, number of
                // properties, then a property's name and the size of its value. Both numbers
                // promise far more than the few bytes that follow, or the first is negative.
                out.writeCompressedInt(random() % 2 == 0 ? 0x7fffffff : -5);
                out.writeString("Bypass");
                out.writeCompressedInt(0x7fffffff);
            }
            return { "a saved state with private data claiming huge counts", withTrailer(instrument, data, data.getSize()) };
        }
        default:
        {
            juce::MemoryBlock data;
            {
                juce::MemoryOutputStream out(data, false);
                // 1000 to 101,000 levels, each a node named "a" with no properties and one child.
                // The innermost node also announces a child, and the data ends there. A reader
                // that recurses per child uses stack in proportion to the depth.
                const int depth = 1000 + upTo(100000);
                for (int i = 0; i < depth; ++i)
                {
                    out.writeString("a");
                    out.writeCompressedInt(0);
                    out.writeCompressedInt(1);
                }
            }
            return { "a saved state with private data nested deep", withTrailer(instrument, data, data.getSize()) };
        }
        }
    }

    DamagedState deepNesting()
    {
        // At least 33 levels. One case in four draws from a range up to about 300,000, the others
        // stay near 2000, so both moderate and extreme depths turn up.
        const int depth = 33 + upTo(random() % 4 == 0 ? 300000 : 2000);
        std::string text = "<Tyrn>";
        // Seven bytes per level cover "<a>" and "</a>", and the 16 cover the 13 of the root's two
        // tags, so the text is not reallocated as it grows.
        text.reserve(size_t(depth) * 7 + 16);
        for (int i = 0; i < depth; ++i)
            text += "<a>";
        // Half of the cases close the inner elements. The rest end in a mismatched </Tyrn>, so a
        // parser meets the error after it has gone all the way down.
        if (random() % 2 == 0)
            for (int i = 0; i < depth; ++i)
                text += "</a>";
        text += "</Tyrn>";
        return { "a document nested " + juce::String(depth) + " deep", withTrailer(instrumentBlob(text), {}, 0) };
    }

    DamagedState manyAttributes()
    {
        // One case in four takes the fixed 200,000, the others 500 to 60,500. The names are
        // numbered and so differ from each other, which makes a reader that compares each name
        // with the earlier ones do quadratic work.
        const int count = random() % 4 == 0 ? 200000 : 500 + upTo(60000);
        std::string attributes;
        attributes.reserve(size_t(count) * 14);
        for (int i = 0; i < count; ++i)
            attributes += " u" + std::to_string(i) + "=\"1\"";
        return { juce::String(count) + " unknown root attributes", documentWith(attributes) };
    }

    DamagedState entityFlood()
    {
        // At the top count the longest reference, 7 bytes, gives 600,000 * 7 = 4.2 MB of text that
        // has to be decoded piece by piece.
        const int count = random() % 4 == 0 ? 600000 : 1000 + upTo(200000);
        static const char* const references[] = { "&#8364;", "&amp;", "&#x20AC;", "&lt;", "&#10;" };
        const std::string reference = references[upTo(4)];
        std::string notes;
        notes.reserve(reference.size() * size_t(count));
        for (int i = 0; i < count; ++i)
            notes += reference;
        return { juce::String(count) + " character references \"" + juce::String(reference) + "\" in the notes",
                 documentWith(" notes=\"" + notes + "\"") };
    }

    DamagedState longStrings()
    {
        // A power of two: a draw of 0 gives 1 << 14 = 16,384 bytes and a draw of 8 gives 1 << 22.
        // The text can end a few bytes past it, as whole pieces are added.
        const int bytes = 1 << (14 + upTo(8)); // 16 KiB to 4 MiB
        static const char* const names[] = { "notes", "name", "author", "activeMods", "midiMap", "unknownText" };
        const char* name = names[upTo(5)];
        std::string value;
        value.reserve(size_t(bytes));
        const bool tags = random() % 3 == 0;
        // The current length serves as the tag's number, so the tags differ: t0; t3; t6; t9; t12;
        // t16; and so on. The other text repeats one character of three UTF-8 bytes, so its byte
        // count is three times its character count.
        while (value.size() < size_t(bytes))
            value += tags ? "t" + std::to_string(value.size()) + ";" : std::string("\xe2\x82\xac");
        const std::string attribute = tags ? "tags" : name;
        return { juce::String(int(value.size())) + " bytes of " + (tags ? "tags" : "text") + " in \"" + juce::String(attribute) + "\"",
                 documentWith(" " + attribute + "=\"" + value + "\"") };
    }

    DamagedState editedText()
    {
        std::string text = document;
        // 1 to 21 edits at random places, fewer if the text runs empty first, since an empty
        // string has no position to edit.
        const int edits = 1 + upTo(20);
        // Mostly characters with a meaning in XML, then a zero byte and two bytes that are not
        // complete UTF-8 on their own. The zero sits inside the array, so the length comes from
        // sizeof: 18 with the terminator, and sizeof - 2 = 16 is the last index wanted.
        static const char interesting[] = "<>\"'&;=/!?[]- \x00\xff\xc3";
        for (int i = 0; i < edits && !text.empty(); ++i)
        {
            const size_t at = size_t(upTo(int(text.size()) - 1));
            const char c = random() % 2 == 0 ? interesting[upTo(int(sizeof(interesting)) - 2)] : char(random());
            switch (upTo(2))
            {
            case 0: text[at] = c; break;
            case 1: text.insert(at, 1, c); break;
            // Removes 1 to 33 bytes. std::string::erase stops at the end of the text, so a count
            // that reaches past it is fine.
            default: text.erase(at, size_t(1 + upTo(32))); break;
            }
        }
        // The length field is taken from the edited text, so the edits reach the document's reader
        // and do not fail earlier on a wrong length.
        return { juce::String(edits) + " edits of a saved document's text", withTrailer(instrumentBlob(text), {}, 0) };
    }

    // A reference, not a copy: bitFlips and truncated read the caller's block each time they run.
    const juce::MemoryBlock& saved;
    std::mt19937 random;
    juce::MemoryBlock instrument;
    std::string document;
    size_t rootEnd = std::string::npos;
};

// The first parameter's value on the host's scale of 0 to 1. The 0 for a plug-in without
// parameters cannot be told from a real 0, so checkDamagedStates rules that case out before it
// calls this.
float probeValue(Plugin& plugin)
{
    const auto params = plugin.pluginParameters();
    return params.empty() ? 0.0f : params.front()->parameter->getValue();
}
} // namespace

// ---- 10: damaged states through the VST3 wrapper ----

void checkDamagedStates(Session& s)
{
    auto& report = s.report;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    const Where here { rate, block };
    auto plugin = s.create(rate, block);
    if (plugin == nullptr)
        return;
    BlockRunner runner(*plugin, block, s.options.seed + 10);
    runner.maxPeak = s.options.maxPeak;
    runner.prepare(rate, block);
    // A few blocks before the state is saved, so that the saving and the damage meet a plug-in
    // that is already running.
    for (int i = 0; i < 8; ++i)
        runner.run(block);

    // The state the damage starts from, with the first parameter away from its default.
    auto& host = plugin->loaded();
    const auto params = plugin->pluginParameters();
    if (params.empty())
    {
        report.fail("no parameters", here);
        return;
    }
    params.front()->parameter->setValueNotifyingHost(0.3f);
    // Runs four silent blocks and then the message loop, which gives both the audio side and the
    // message side a turn to take over a change before it is read back.
    const auto settle = [&] {
        for (int i = 0; i < 4; ++i)
            runner.runSilentInput(block);
        pumpMessages(30);
    };
    settle();
    juce::MemoryBlock savedBlob;
    host.getStateInformation(savedBlob);
    // The value the plug-in holds (it may snap what the host set), as a restore returns it.
    host.setStateInformation(savedBlob.getData(), int(savedBlob.getSize()));
    settle();
    const float expected = probeValue(*plugin);
    const auto saved = componentOf(savedBlob);
    // 31 bytes is the least an empty trailer takes. The test also catches a host blob that could
    // not be read, for which componentOf returns an empty block.
    if (saved.getSize() < kMagicBytes + 16)
    {
        report.fail("the saved state has no component bytes", here);
        return;
    }

    CaseTimer timer;
    StateDamager damager(saved, s.options.seed + 1010);
    const int cases = s.options.hostileCases;
    double slowest = 0.0, total = 0.0;
    juce::String slowestWhat;
    int64_t bytesGiven = 0;
    for (int i = 0; i < cases; ++i)
    {
        const auto damaged = damager.make(i);
        // Built before the timed part, so making and encoding the damage does not count against
        // the plug-in.
        const auto blob = hostBlobOf(damaged.component);
        bytesGiven += juce::int64(damaged.component.getSize());
        const auto what = "damaged state " + juce::String(i + 1) + " of " + juce::String(cases) + ": " + damaged.what;
        // Saving right after loading also runs the writer over whatever the damaged state left
        // behind, under the same bounds.
        const double seconds = timedCase(s, timer, 10, what, [&] {
            host.setStateInformation(blob.getData(), int(blob.getSize()));
            juce::MemoryBlock again;
            host.getStateInformation(again);
        });
        total += seconds;
        if (seconds > slowest)
        {
            slowest = seconds;
            slowestWhat = damaged.what;
        }
        // Blocks run after every eighth case. Since 8 and 9 have no common factor, they follow
        // each kind in turn: case 7 is kind 7, case 15 is kind 6, case 23 is kind 5.
        if (i % 8 == 7)
        {
            // Now and then a block, so that damage that reached the sound shows.
            if (auto problem = runner.run(block); problem.kind != nullptr)
                report.fail(describe(problem) + " after " + what, here);
            pumpMessages(1);
        }
    }
    report.figure(juce::String(cases) + " damaged states (" + juce::String(StateDamager::kKinds) + " kinds, "
                  + juce::String(double(bytesGiven) / 1.0e6, 1) + " MB) set and saved through the wrapper in "
                  + juce::String(total, 1) + " s; slowest " + juce::String(slowest * 1000.0, 0) + " ms (" + slowestWhat + ")");

    // Still the instrument it was: the saved state restores, and it plays.
    setCrashContext(10, "restoring the undamaged state after the damaged ones", here);
    // Moves the parameter away first. Without this, a value that had stayed as saved would look
    // like a successful restore.
    params.front()->parameter->setValueNotifyingHost(0.8f);
    pumpMessages(30);
    host.setStateInformation(savedBlob.getData(), int(savedBlob.getSize()));
    bool restored = false;
    // Allows for a restore that takes effect later: up to 150 rounds of one silent block and 20 ms
    // of messages, ending as soon as the value is within 0.001 of the expected one.
    for (int waited = 0; waited < 3000 && !restored; waited += 20)
    {
        runner.runSilentInput(block);
        pumpMessages(20);
        restored = std::fabs(probeValue(*plugin) - expected) < 1e-3f;
    }
    if (!restored)
        report.fail("the undamaged state no longer restores after the damaged ones (parameter \"" + params.front()->id
                        + "\" is " + juce::String(probeValue(*plugin), 4) + ", not " + juce::String(expected, 4) + ")",
                    here);
    // Cleared so that the silence test below counts just the blocks that follow. 200 blocks of 256
    // samples at 48 kHz are a little over a second of sound.
    runner.stats = {};
    for (int i = 0; i < 200; ++i)
        if (auto problem = runner.run(block); problem.kind != nullptr)
        {
            report.fail(describe(problem) + " after the damaged states", here);
            break;
        }
    if (runner.stats.audibleBlocks == 0)
        report.fail("silent after the damaged states", here);
}

// ---- 11: hostile files in the user folder ----

namespace
{
// A scratch configuration folder for the check, whatever the run uses: the plug-in looks for
// its user files there, and nothing is written into a real one.
class ScratchConfig
{
public:
    ScratchConfig()
    {
        // mkdtemp writes the unique name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/velmora-hostile.XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            folder = juce::File(pattern);
        // Copied into a string, because the pointer from getenv may no longer hold once setenv
        // replaces the variable.
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            previous = old;
        // Tells a variable that was set but empty from one that was not set; the destructor treats
        // the two differently.
        hadPrevious = std::getenv("XDG_CONFIG_HOME") != nullptr;
        setenv("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    // Puts back what the constructor found, so scopes can be nested as long as they end in reverse
    // order. checkHostileFiles relies on that: the checks it calls last make folders of their own
    // inside its scope.
    ~ScratchConfig()
    {
        if (hadPrevious)
            setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        folder.deleteRecursively();
    }
    juce::File folder;

private:
    std::string previous;
    bool hadPrevious = false;
};

struct HostileFile
{
    juce::String name;
    std::string content;
};

// Reserves the full size first, so a piece repeated a million times costs one allocation.
std::string repeated(const std::string& piece, int count)
{
    std::string out;
    out.reserve(piece.size() * size_t(count));
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

// Preset documents that were once slow, deep, huge or simply not XML.
std::vector<HostileFile> hostilePresets(uint32_t seed)
{
    std::vector<HostileFile> files;
    // Ends inside the open name attribute, so each text below goes on with the name itself and
    // closes the quote.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tyrn version=\"6\" name=\"";
    {
        std::string tags;
        for (int i = 0; i < 100000; ++i)
            tags += "t" + std::to_string(i) + ";";
        files.push_back({ "many tags", head + "Many Tags\" tags=\"" + tags + "\"/>" });
    }
    {
        std::string attributes;
        for (int i = 0; i < 50000; ++i)
            attributes += " u" + std::to_string(i) + "=\"1\"";
        files.push_back({ "many attributes", head + "Many Attributes\"" + attributes + "/>" });
    }
    // 550,000 references of 7 bytes make 3.85 MB of text, which decodes to 550,000 characters.
    files.push_back({ "entity flood", head + "Entities\" notes=\"" + repeated("&#8364;", 550000) + "\"/>" });
    files.push_back({ "long notes", head + "Long Notes\" notes=\"" + repeated("\xe2\x82\xac", 1000000) + "\"/>" });
    // The 200,000 elements are never closed, so a recursive parser reaches full depth before it
    // learns that the text is incomplete.
    files.push_back({ "deep nesting", head + "Deep\">" + repeated("<a>", 200000) });
    files.push_back({ "many elements", head + "Elements\">" + repeated("<PARAM id=\"x\" value=\"1\"/>", 100000) + "</Tyrn>" });
    files.push_back({ "not xml", "\x00\x01\x02 this is not a preset \xff\xfe" });
    files.push_back({ "cut short", head + "Cut" });
    files.push_back({ "wrong root", "<Other name=\"x\"/>" });
    files.push_back({ "over the size limit", head + "Big\" notes=\"" + std::string(5 * 1024 * 1024, 'x') + "\"/>" });
    std::mt19937 random(seed);
    for (int i = 0; i < 4; ++i)
    {
        // 0 to 4095 bytes from the seeded generator, so a failing run can be repeated with the
        // same seed.
        std::string bytes(size_t(random() % 4096), '\0');
        for (auto& c : bytes)
            c = char(random());
        files.push_back({ "random bytes " + juce::String(i + 1), bytes });
    }
    return files;
}

std::vector<HostileFile> hostileMaps()
{
    std::vector<HostileFile> files;
    // A million lines of 9 bytes make 9 MB, in contrast to the next file, whose 8 MiB have no line
    // end at all.
    files.push_back({ "map with a million lines", repeated("1,2,3,4\r\n", 1000000) });
    files.push_back({ "map of one long line", std::string(8 * 1024 * 1024, '7') });
    files.push_back({ "map of numbers out of range", repeated("99999999999999999999,-1,nan,inf\n", 20000) });
    // The length is passed because the text begins with a zero byte. In the repeated part, 0xC3
    // announces a two-byte UTF-8 character and '(' cannot be its second byte.
    files.push_back({ "map of binary", std::string("\x00\xff\x10\x80", 4) + repeated("\xc3(", 100000) });
    files.push_back({ "empty map", "" });
    return files;
}

// Pack documents: archives that lie about their sizes, too many entries, bad base64, nesting.
std::vector<juce::String> hostilePacks()
{
    std::vector<juce::String> packs;
    const auto item = [](const juce::String& body) {
        return "<store><item name=\"Hostile\" author=\"x\" date=\"1\" version=\"1\">" + body + "</item></store>";
    };
    // About 1 MB of a character outside the base64 alphabet, then 2 MB of characters inside it
    // that are not a zip archive.
    packs.push_back(item(juce::String(repeated("!!!!", 250000))));
    packs.push_back(item(juce::String(repeated("QUJD", 500000))));
    {
        // A zip whose one entry inflates from a few kilobytes to far beyond any limit.
        juce::MemoryOutputStream zipped;
        {
            juce::ZipFile::Builder builder;
            juce::MemoryBlock zeros(16 * 1024 * 1024);
            zeros.fillWith(' ');
            // The stream keeps its own copy of the 16 MiB, and the builder owns the stream and
            // reads it in writeToStream. A run of one character shrinks to a tiny fraction at
            // level 9.
            builder.addEntry(new juce::MemoryInputStream(zeros, true), 9, "bomb.velmoraPreset", juce::Time());
            builder.writeToStream(zipped, nullptr);
        }
        packs.push_back(item(zipped.getMemoryBlock().toBase64Encoding()));
    }
    {
        juce::MemoryOutputStream zipped;
        {
            juce::ZipFile::Builder builder;
            const juce::String preset = "<Tyrn name=\"p\" tags=\"" + juce::String(repeated("t;", 50000)) + "\"/>";
            // Each entry holds about 100 KB of tags, and each stream its own copy, so the builder
            // takes some 200 MB of memory until it is destroyed, while the archive itself stays
            // small.
            for (int i = 0; i < 2000; ++i)
                builder.addEntry(new juce::MemoryInputStream(preset.toRawUTF8(), preset.getNumBytesAsUTF8(), true), 9,
                                 "p" + juce::String(i) + ".velmoraPreset", juce::Time());
            builder.writeToStream(zipped, nullptr);
        }
        packs.push_back(item(zipped.getMemoryBlock().toBase64Encoding()));
    }
    // Nesting that is never closed, followed by its flat counterpart: 50,000 empty items under one
    // root.
    packs.push_back(juce::String(repeated("<store>", 100000)));
    packs.push_back("<store>" + juce::String(repeated("<item name=\"x\"/>", 50000)) + "</store>");
    return packs;
}

bool writeFile(const juce::File& file, const std::string& content)
{
    return file.replaceWithData(content.data(), content.size());
}
} // namespace

// ---- 11: the product's own files and its web service ----

namespace
{
// make puts the bad file at the given path, so one list serves files that lie in different places.
struct OwnFileCase
{
    juce::String name;
    std::function<bool(const juce::File&)> make;
};

// What the preferences, the standalone settings and the notifications cache may be found as.
std::vector<OwnFileCase> hostileOwnFiles(bool json)
{
    std::vector<OwnFileCase> cases;
    // Returns a function that owns its text by move, so the multi-megabyte strings built here live
    // on inside the cases. It creates the parent folder too, since a fresh scratch folder is
    // empty.
    const auto write = [](std::string text) {
        return [text = std::move(text)](const juce::File& f) {
            f.getParentDirectory().createDirectory();
            return f.replaceWithData(text.data(), text.size());
        };
    };
    if (json)
        cases.push_back({ "nested 300,000 deep", write("{\"entries\":" + repeated("[", 300000)) });
    else
        cases.push_back({ "nested 200,000 deep", write("<?xml version=\"1.0\"?>\n<PROPERTIES>" + repeated("<a>", 200000)) });
    std::string keys = "<PROPERTIES>";
    for (int i = 0; i < 400000; ++i)
        keys += "<VALUE name=\"k" + std::to_string(i) + "\" val=\"" + std::to_string(i) + "\"/>";
    if (json)
        cases.push_back({ "2 MB", write("{\"entries\": {}, \"pad\": \"" + std::string(2 << 20, ' ') + "\"}") });
    else
        cases.push_back({ "400,000 keys in 13 MB", write(keys + "</PROPERTIES>") });
    // Opening a pipe for reading normally blocks until somebody opens it for writing, and nobody
    // does here. The old entry is deleted first because mkfifo fails on a path that exists.
    cases.push_back({ "a named pipe", [](const juce::File& f) {
                         f.getParentDirectory().createDirectory();
                         f.deleteRecursively();
                         return mkfifo(f.getFullPathName().toRawUTF8(), 0600) == 0;
                     } });
    return cases;
}

// Looks for an entry named like the file plus ".damaged-", in the same folder and not below it.
// Directories count as well as files.
bool keptBeside(const juce::File& file)
{
    for (const auto& entry : juce::RangedDirectoryIterator(file.getParentDirectory(), false, "*", juce::File::findFilesAndDirectories))
        if (entry.getFile().getFileName().startsWith(file.getFileName() + ".damaged-"))
            return true;
    return false;
}

void checkHostileOwnFiles(Session& s, CaseTimer& timer)
{
    auto& report = s.report;
    int operations = 0;
    for (const auto& c : hostileOwnFiles(false))
    {
        // A new folder for each case, so a copy set aside by an earlier case cannot satisfy
        // keptBeside for this one.
        ScratchConfig config;
        const juce::File prefs = config.folder.getChildFile("Zarn").getChildFile("Velmora.prefs");
        c.make(prefs);
        // The processor is created and destroyed inside the timed part, so its shutdown counts as
        // well.
        timedCase(s, timer, 11, "creating the processor with preferences " + c.name, [&] { VelmoraProcessor processor; });
        if (!keptBeside(prefs))
            report.fail("the damaged preferences (" + c.name + ") were not kept beside the new file");
        ++operations;

        const juce::File settings = config.folder.getChildFile("Velmora").getChildFile("Velmora.settings");
        c.make(settings);
        timedCase(s, timer, 11, "opening the standalone settings " + c.name, [&] {
            StandaloneSettings standalone;
            standalone.getUserSettings();
        });
        if (!keptBeside(settings))
            report.fail("the damaged standalone settings (" + c.name + ") were not kept beside the new file");
        ++operations;
    }
    {
        // Through the bundle, as any host scanning the plug-in meets it.
        ScratchConfig config;
        const juce::File prefs = config.folder.getChildFile("Zarn").getChildFile("Velmora.prefs");
        hostileOwnFiles(false).front().make(prefs);
        setCrashContext(11, "instantiating the bundle with preferences nested 200,000 deep", {});
        // Armed by hand and not through timedCase, since loading the bundle may take over a second
        // even with a clean folder. The hang bound alone applies.
        timer.arm(11);
        auto plugin = s.create(48000.0, 256);
        timer.disarm();
        if (plugin == nullptr)
            report.fail("the bundle did not instantiate with deeply nested preferences");
        ++operations;
    }
    for (const auto& c : hostileOwnFiles(true))
    {
        ScratchConfig config;
        // Asked for while the scratch folder is in force, as the default path belongs to the
        // user's configuration.
        const juce::File cache = NotificationStore::defaultStoreFile();
        c.make(cache);
        timedCase(s, timer, 11, "reading the notifications cache " + c.name,
                  [&] { NotificationStore store("velmora", {}, cache); });
        ++operations;
    }
    report.figure(juce::String(operations) + " starts with hostile preferences, standalone settings and notifications caches");
}

// A web service on 127.0.0.1 that answers with JSON nested 300,000 deep, then one that drips its
// answer at 150 bytes a second: the fetch stays within its budget, and the notifications panel
// (what the editor builds) never waits for it.
void checkHostileService(Session& s, CaseTimer& timer)
{
    auto& report = s.report;
    ScratchConfig config;
    const juce::File cache = NotificationStore::defaultStoreFile();
    const ServiceLimits limits;
    const double budget = limits.fetchBudgetMs / 1000.0;

    test::LocalHttpServer server;
    // The brackets are never closed, so this answer is both deep and malformed, as is the one for
    // the update address.
    server.set("/notifications/velmora", "{\"notifications\": {\"moment\": \"m\", \"entries\": " + repeated("[", 300000) + "}}");
    server.set("/update/velmora", "{\"Software Updates\": " + repeated("[", 300000));
    timedCase(s, timer, 11, "fetching deeply nested answers from the notifications service", [&] {
        NotificationStore store("velmora", server.baseAddress(), cache, limits);
        store.fetch();
    });
    const auto asked = server.requests();
    // Two addresses, each asked once. A higher number would mean a retry after an answer that
    // could not be read.
    if (asked.size() != 2)
        report.fail("the notifications fetch asked " + juce::String(int(asked.size())) + " times, not once per address");

    // At 150 bytes a second these 20,000 bytes would take over two minutes, so the fetch can end
    // within its bound only by giving up on the answer.
    server.set("/notifications/velmora",
               "{\"notifications\": {\"moment\": \"m\", \"entries\": [{\"id\": \"" + std::string(20000, 'x') + "\"}]}}");
    server.setDrip(150);
    timedCase(
        s, timer, 11, "fetching from a service that drips 150 bytes a second",
        [&] {
            NotificationStore store("velmora", server.baseAddress(), cache, limits);
            store.fetch();
        },
        budget + 1.5);
    timedCase(
        s, timer, 11, "building and closing the notifications panel against the dripping service",
        [&] {
            SectionPanelNotifications panel(nullptr, server.baseAddress(), cache, limits);
            // Of the 1.5 s allowed, 200 ms go to running the message loop while the service still
            // drips. The panel is destroyed inside the timed part, so a close that waited for the
            // fetch would show here.
            pumpMessages(200);
        },
        1.5);
    server.setDrip(0);
    report.figure("the notifications service answering 300,000-deep JSON and dripping 150 bytes/s: each fetch within "
                  + juce::String(budget, 0) + " s, the panel never waiting");
}
} // namespace

void checkHostileFiles(Session& s)
{
    auto& report = s.report;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    CaseTimer timer;

    // Instantiation with a clean user folder, the baseline for one with hostile files (a plain
    // instantiation may itself take longer than a case may).
    double cleanSeconds = 0.0;
    {
        // Declared before the plug-in and so destroyed after it: the plug-in is gone before its
        // folder is deleted and the variable restored. The block ends before the next scratch
        // folder is set up.
        ScratchConfig config;
        setCrashContext(11, "instantiating with an empty user folder", {});
        timer.arm(11);
        const double start = cpuSeconds();
        auto plugin = s.create(rate, block);
        cleanSeconds = cpuSeconds() - start;
        timer.disarm();
    }

    ScratchConfig config;
    const juce::File presetFolder = config.folder.getChildFile("Zarn").getChildFile("User Presets").getChildFile("Velmora");
    presetFolder.createDirectory();
    const auto presets = hostilePresets(s.options.seed + 1111);
    for (size_t i = 0; i < presets.size(); ++i)
        writeFile(presetFolder.getChildFile("hostile " + juce::String(int(i)) + ".velmoraPreset"), presets[i].content);
    // A folder and a named pipe that look like presets: a reader must never block on the pipe.
    presetFolder.getChildFile("a folder.velmoraPreset").createDirectory();
    mkfifo(presetFolder.getChildFile("a pipe.velmoraPreset").getFullPathName().toRawUTF8(), 0600);
    // The 2 are the folder and the pipe, which are not in the list.
    report.figure(juce::String(int(presets.size()) + 2) + " hostile preset files in " + presetFolder.getFullPathName());

    // Through the VST3 bundle: the library scan at instantiation, every program, a state.
    {
        setCrashContext(11, "instantiating with hostile user presets", {});
        timer.arm(11);
        const double start = cpuSeconds();
        auto plugin = s.create(rate, block);
        const double seconds = cpuSeconds() - start;
        timer.disarm();
        report.figure("instantiation: " + juce::String(cleanSeconds, 2) + " CPU s with an empty user folder, "
                      + juce::String(seconds, 2) + " CPU s with the hostile presets");
        // Measured against the clean run: if that took 0.8 CPU s, this one may take up to 1.8.
        if (seconds > cleanSeconds + kCaseSeconds)
            report.fail("instantiation with the hostile presets took " + juce::String(seconds, 2) + " s, "
                        + juce::String(seconds - cleanSeconds, 2) + " CPU s more than with an empty folder");
        if (plugin != nullptr)
        {
            BlockRunner runner(*plugin, block, s.options.seed + 11);
            runner.prepare(rate, block);
            for (int i = 0; i < 20; ++i)
                if (auto problem = runner.run(block); problem.kind != nullptr)
                {
                    report.fail(describe(problem) + " with hostile user presets", { rate, block });
                    break;
                }
        }
    }

    // The plug-in's own file code, in this process: every operation on every file is a case.
    int operations = 0;
    {
        setCrashContext(11, "creating the processor in this process", {});
        VelmoraProcessor processor;
        auto& library = processor.getPresetManager();
        // Rescans explicitly so that the scan has a bound of its own, apart from the rest of the
        // construction.
        timedCase(s, timer, 11, "rescanning the user presets", [&] { library.rebuildLibrary(); });
        ++operations;
        for (size_t i = 0; i < presets.size(); ++i)
        {
            const auto file = presetFolder.getChildFile("hostile " + juce::String(int(i)) + ".velmoraPreset");
            timedCase(s, timer, 11, "loading the preset file \"" + presets[i].name + "\"",
                      [&] { library.loadPresetFromFile(file); });
            ++operations;
        }
        timedCase(s, timer, 11, "loading the named pipe as a preset",
                  [&] { library.loadPresetFromFile(presetFolder.getChildFile("a pipe.velmoraPreset")); });
        ++operations;
        // Taken once, after the rescan and before the save below, so the preset written there is
        // not among those selected. Files that the library accepted from the hostile folder can
        // be.
        const int count = library.getNumFilteredPresets();
        for (int i = 0; i < count; ++i)
        {
            timedCase(s, timer, 11, "selecting library preset " + juce::String(i + 1) + " of " + juce::String(count),
                      [&] { library.selectPreset(i); });
            ++operations;
        }
        {
            PresetRecord record;
            record.name = "Long Notes Saved";
            record.author = "Validator";
            // 20,000 lines of 47 characters, 940,000 in all.
            record.notes = juce::String(repeated("A line of notes, long enough to wrap a dialog.\n", 20000));
            timedCase(s, timer, 11, "saving a preset with 1 MB of notes", [&] {
                library.savePresetToFile(library.getUserPresetFile(record.name), record, false);
            });
            ++operations;
        }
        // Comes after the selections, so the state is written with whatever the hostile presets
        // left in the processor.
        timedCase(s, timer, 11, "saving the state after the hostile presets", [&] {
            juce::MemoryBlock state;
            processor.getStateInformation(state);
        });
        ++operations;

        const juce::File mapFolder = config.folder.getChildFile("maps");
        mapFolder.createDirectory();
        for (const auto& map : hostileMaps())
        {
            const auto file = mapFolder.getChildFile(map.name + ".ccmap");
            writeFile(file, map.content);
            timedCase(s, timer, 11, "importing the controller map \"" + map.name + "\"", [&] { processor.importMidiMapFile(file); });
            ++operations;
        }
        // No process opens the other end, so an import that simply opened the file would wait
        // until the hang bound.
        mkfifo(mapFolder.getChildFile("pipe.ccmap").getFullPathName().toRawUTF8(), 0600);
        timedCase(s, timer, 11, "importing a named pipe as a controller map",
                  [&] { processor.importMidiMapFile(mapFolder.getChildFile("pipe.ccmap")); });
        ++operations;

        int packNumber = 0;
        for (const auto& pack : hostilePacks())
        {
            ++packNumber;
            timedCase(s, timer, 11, "reading hostile pack document " + juce::String(packNumber), [&] {
                // Made anew for each pack, so construction, merging and destruction all fall
                // within the bound and the packs do not share a store manager.
                ZNStoreManager store(processor, { pack });
                store.mergePackPresets();
            });
            ++operations;
        }
    }
    report.figure(juce::String(operations) + " operations of the plug-in's own file code on hostile files, each within "
                  + juce::String(kCaseSeconds, 0) + " s of CPU time");

    // These come after the processor above has been destroyed. They share the timer, but each sets
    // up scratch folders of its own.
    checkHostileOwnFiles(s, timer);
    checkHostileService(s, timer);
}
} // namespace velmora::validate
