// Every path that selects a preset against the others: a MIDI program change, the host's program
// selection and state restore (on a thread of the host's and on the message thread), the
// librarian's factory, pack and user presets, undo and redo of a load and the Init reset. Of two
// changes the one that arrived last stands, whichever took effect first, and the state saved is
// its preset whole: name, number, every parameter and every attribute its document gives.
//
// The presets of a pair differ in the switches a state carries besides its parameters (duophonic,
// glide on legato, voice allocation), so that one preset's switch left under the other's
// parameters shows.
#include "processor_fixture.h"

#include "processor/factory_presets.h"
#include "processor/state_document.h"
#include "support/hosted_programs.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

using namespace velmora;
using namespace velmora::test;

namespace
{
// "Duo Split" (duophonic, voice allocation 2) and "Acid Line" (glide on legato) differ in all
// three switches; "Deep Sub" is a third preset for the undo history.
constexpr int kDuophonicProgram = 119;
constexpr int kGlideProgram = 60;
constexpr int kOtherProgram = 0;
constexpr int kBlock = 256;
// Long enough for a running host thread to have arrived (read its document) and to wait for the
// state.
constexpr auto kArrivalWait = std::chrono::milliseconds(150);

class ProgramOrder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        p = freshProcessor(kBlock);
        render(); // this thread renders from now on
        glide = p->getFactoryPresetXml(kGlideProgram);
        duophonic = p->getFactoryPresetXml(kDuophonicProgram);
        ASSERT_NE(glide, nullptr);
        ASSERT_NE(duophonic, nullptr);
        ASSERT_NE(glide->getStringAttribute("duophonicEnabled"), duophonic->getStringAttribute("duophonicEnabled"));
        ASSERT_NE(glide->getStringAttribute("glideOnLegatoEnabled"),
                  duophonic->getStringAttribute("glideOnLegatoEnabled"));
    }

    PluginPresetManager& library() { return p->getPresetManager(); }

    void render(int midiProgram = -1)
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        if (midiProgram >= 0)
            midi.addEvent(juce::MidiMessage::programChange(1, midiProgram), 31);
        p->processBlock(buffer, midi);
    }

    // A factory program's place in the library's list: its MIDI program number, and what the
    // librarian selects.
    int entryOf(int program)
    {
        const juce::String name = p->getFactoryPresetXml(program)->getStringAttribute("name");
        const int n = library().indexOfFilteredPreset("Zarn:" + name);
        EXPECT_TRUE(n >= 0 && n < 128) << n;
        return n;
    }
    // A MIDI program change arrives with a block; the message thread has not taken it yet.
    void midiArrives(int program) { render(entryOf(program)); }
    // The message thread's timer takes the waiting change.
    void messageThreadTakesMidi() { p->takePendingProgram(); }

    static void onHostThread(const std::function<void()>& call) { std::thread(call).join(); }
    // A host thread that makes `call` and, once running, is given the time to arrive; the caller
    // holds the state, so the call then waits for it.
    static std::thread arrivingOnHostThread(const std::function<void()>& call)
    {
        std::atomic<bool> running { false };
        std::thread host([&running, call] {
            running.store(true);
            call();
        });
        while (!running.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(kArrivalWait);
        return host;
    }

    // A host's saved state of a preset, as a host restores it: the document with the number and
    // identity of the preset it was made from.
    static juce::MemoryBlock hostBlobOf(const juce::XmlElement& document, int number)
    {
        juce::XmlElement state(document);
        state.setAttribute("currentPresetFactoryIndex", number);
        state.setAttribute("currentPresetUuid", "Zarn:" + document.getStringAttribute("name"));
        juce::MemoryBlock blob;
        statedoc::writeBlob(state, blob);
        return blob;
    }
    void restore(const juce::MemoryBlock& blob)
    {
        p->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    }

    // Once every thread is done with what it was given, the state saved is `expected` whole, with
    // the number `number`.
    void expectSaved(const juce::XmlElement& expected, int number, const juce::String& row)
    {
        for (int i = 0; i < 3; ++i)
        {
            runMessages(20);
            render();
            messageThreadTakesMidi();
        }
        juce::MemoryBlock blob;
        p->getStateInformation(blob);
        const auto saved = readStateBlob(blob.getData(), blob.getSize());
        ASSERT_NE(saved, nullptr) << row;
        EXPECT_EQ(saved->getStringAttribute("name"), expected.getStringAttribute("name")) << row;
        EXPECT_EQ(saved->getIntAttribute("currentPresetFactoryIndex", -2), number) << row;
        const juce::StringArray foreign = foreignValues(*saved, presetValuesOf(expected));
        EXPECT_TRUE(foreign.isEmpty()) << row << ": " << foreign.joinIntoString("; ", 0, 8);
    }

    std::unique_ptr<VelmoraProcessor> p;
    std::unique_ptr<juce::XmlElement> glide, duophonic;
};
} // namespace

// A MIDI program change still waiting for the message thread, or being applied there, when
// another change arrives: the other change stands.
TEST_F(ProgramOrder, AChangeAfterAMidiProgramChangeStands)
{
    // The pack preset and the user preset the librarian loads.
    int packEntry = -1;
    for (int i = 0; i < library().getNumFilteredPresets() && packEntry < 0; ++i)
        if (library().getFilteredPreset(i).sourceIndex >= kNumFactoryPresets)
            packEntry = i;
    ASSERT_GE(packEntry, 0);
    const int packSource = library().getFilteredPreset(packEntry).sourceIndex;
    const juce::XmlElement pack(*library().getPackPresetXml(packSource - kNumFactoryPresets));
    ASSERT_NE(pack.getStringAttribute("duophonicEnabled", "0"), "1");

    juce::XmlElement user(*glide);
    user.setAttribute("name", "Order Test");
    user.setAttribute("author", "User");
    const juce::File userFile = library().getUserPresetFile("Order Test");
    ASSERT_TRUE(user.writeTo(userFile));
    library().rebuildLibrary();

    const int userEntry = library().indexOfFilteredPreset("User:Order Test");
    ASSERT_GE(userEntry, 0);
    // The built-in Init state as the reset applies it.
    juce::XmlElement init(*p->getFactoryPresetXml(kInitProgram));
    init.setAttribute("author", "User");
    init.setAttribute("version", library().getFormatVersion());
    const juce::MemoryBlock glideBlob = hostBlobOf(*glide, kGlideProgram);

    struct Row
    {
        const char* name;
        std::function<void()> before; // leaves "Deep Sub" then "Acid Line" loaded, or the like
        std::function<void()> other;  // the change that arrives after the MIDI change
        const juce::XmlElement* expected;
        int number;
        // The other change arrives from a thread of the host's while the message thread applies
        // the MIDI change (it waits for the state meanwhile); else while the change waits.
        bool whileApplying = false;
    };
    const auto selectFactory = [this](int program) { library().selectPreset(entryOf(program)); };
    const Row rows[] = {
        { "the host's selection on its thread", {}, [&] { onHostThread([&] { p->setCurrentProgram(kGlideProgram); }); },
          glide.get(), kGlideProgram },
        { "the host's selection on the message thread", {}, [&] { p->setCurrentProgram(kGlideProgram); }, glide.get(),
          kGlideProgram },
        { "the host's restore on its thread", {}, [&] { onHostThread([&] { restore(glideBlob); }); }, glide.get(),
          kGlideProgram },
        { "the host's restore on the message thread", {}, [&] { restore(glideBlob); }, glide.get(), kGlideProgram },
        { "a factory preset from the librarian", {}, [&] { selectFactory(kGlideProgram); }, glide.get(),
          kGlideProgram },
        { "a pack preset from the librarian", {}, [&] { library().selectPreset(packEntry); }, &pack, packSource },
        { "a user preset from the librarian", {}, [&] { library().selectPreset(userEntry); }, &user, -1 },
        { "undo of a load",
          [&] {
              selectFactory(kGlideProgram);
              selectFactory(kOtherProgram);
          },
          [&] { p->getUndoManager()->undo(); }, glide.get(), kGlideProgram },
        { "redo of a load",
          [&] {
              selectFactory(kOtherProgram);
              selectFactory(kGlideProgram);
              p->getUndoManager()->undo();
          },
          [&] { p->getUndoManager()->redo(); }, glide.get(), kGlideProgram },
        { "the Init reset", {}, [&] { library().resetToInit(); }, &init, -1 },
        { "a later MIDI program change", {}, [&] { midiArrives(kGlideProgram); }, glide.get(), kGlideProgram },
        { "the host's selection while the MIDI change is applied", {},
          [&] { p->setCurrentProgram(kGlideProgram); }, glide.get(), kGlideProgram, true },
        { "the host's restore while the MIDI change is applied", {}, [&] { restore(glideBlob); }, glide.get(),
          kGlideProgram, true },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        selectFactory(kOtherProgram);
        p->getUndoManager()->clearUndoHistory();
        if (row.before)
            row.before();
        midiArrives(kDuophonicProgram);
        if (row.whileApplying)
        {
            std::thread host;
            {
                // The message thread starts on the MIDI change holding the state, as a load does; the
                // host's call arrives meanwhile and waits for it.
                const std::lock_guard<std::recursive_mutex> busy(p->getStateMutex());
                host = arrivingOnHostThread(row.other);
                messageThreadTakesMidi();
            }
            host.join();
        }
        else
        {
            row.other();
            messageThreadTakesMidi();
        }
        expectSaved(*row.expected, row.number, row.name);
    }
}

// A change from a thread of the host's, then one on the message thread before the audio thread
// renders again (the switches of the first wait for that render): the second stands, switches too.
TEST_F(ProgramOrder, AMessageThreadChangeAfterAHostThreadChangeStandsWhole)
{
    const juce::MemoryBlock duophonicBlob = hostBlobOf(*duophonic, kDuophonicProgram);
    const std::function<void()> hostChanges[] = {
        [&] { onHostThread([&] { p->setCurrentProgram(kDuophonicProgram); }); },
        [&] { onHostThread([&] { restore(duophonicBlob); }); },
    };
    for (const auto& hostChange : hostChanges)
    {
        p->setCurrentProgram(kOtherProgram);
        render();
        hostChange();
        library().selectPreset(entryOf(kGlideProgram));
        expectSaved(*glide, kGlideProgram, "a librarian load after the host's change");

        p->setCurrentProgram(kOtherProgram);
        render();
        hostChange();
        p->setCurrentProgram(kGlideProgram);
        expectSaved(*glide, kGlideProgram, "a selection on the message thread after the host's change");
    }
}

// A MIDI program change that arrives while a change the host made earlier still waits for the
// state (another change is being applied): the MIDI change is the later, and stands.
TEST_F(ProgramOrder, AMidiProgramChangeArrivingWhileAnEarlierChangeWaitsStands)
{
    const juce::MemoryBlock duophonicBlob = hostBlobOf(*duophonic, kDuophonicProgram);
    const std::pair<const char*, std::function<void()>> earlierChanges[] = {
        { "the host's selection", [&] { p->setCurrentProgram(kDuophonicProgram); } },
        { "the host's restore", [&] { restore(duophonicBlob); } },
    };
    for (const auto& [name, earlier] : earlierChanges)
    {
        SCOPED_TRACE(name);
        p->setCurrentProgram(kOtherProgram);
        std::thread host;
        {
            const std::lock_guard<std::recursive_mutex> busy(p->getStateMutex());
            host = arrivingOnHostThread(earlier);
            midiArrives(kGlideProgram); // the audio thread takes no lock
        }
        host.join();
        messageThreadTakesMidi();
        expectSaved(*glide, kGlideProgram, name);
    }
}
