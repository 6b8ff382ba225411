#pragma once
// Test rig for the preset library: a temporary HOME with its own XDG folders and TMPDIR (the
// real user folders are never touched), a fake processor behind the library's host interface,
// and file dialogs the test answers itself.

#include "presets/plugin_preset_manager.h"
#include "presets/preset_library_host.h"
#include "common/user_settings.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

namespace juce
{
// The message loop's single step (JUCE's own, used by its dispatch loops).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);

// Readable failure messages.
inline void PrintTo(const StringArray& strings, std::ostream* os)
{
    *os << "{\"" << strings.joinIntoString("\", \"") << "\"} (" << strings.size() << ")";
}
}

namespace velmora::testing
{
// Delivers every message already posted to the message thread (this thread).
inline void pumpMessages()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

// A fresh temporary HOME for one test, with XDG_CONFIG_HOME, XDG_DATA_HOME and TMPDIR inside.
class TemporaryHome
{
public:
    TemporaryHome()
    {
        char pattern[] = "/tmp/velmora-presets-test-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr)
            throw std::runtime_error("cannot create a temporary folder");
        root = juce::File(made);
        for (const char* sub : {"home", "home/.config", "home/.local/share", "tmp"})
            root.getChildFile(sub).createDirectory();
        setenv("HOME", root.getChildFile("home").getFullPathName().toRawUTF8(), 1);
        setenv("XDG_CONFIG_HOME", root.getChildFile("home/.config").getFullPathName().toRawUTF8(), 1);
        setenv("XDG_DATA_HOME", root.getChildFile("home/.local/share").getFullPathName().toRawUTF8(), 1);
        setenv("TMPDIR", root.getChildFile("tmp").getFullPathName().toRawUTF8(), 1);
    }
    ~TemporaryHome() { root.deleteRecursively(); }

    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    juce::File root;
};

// Every file below `folder`, as paths relative to it.
inline juce::StringArray filesBelow(const juce::File& folder)
{
    juce::StringArray paths;
    for (const auto& f : folder.findChildFiles(juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        paths.add(f.getRelativePathFrom(folder));
    paths.sort(false);
    return paths;
}

class FakeDialogs final : public PresetFileDialogs
{
public:
    struct Request
    {
        juce::String kind; // "open", "save", "folder"
        juce::String title;
        juce::File startAt;
        juce::String pattern;
        Done done;
        juce::String description;
    };

    void chooseFileToOpen(const juce::String& title, const juce::File& startAt, const juce::String& pattern,
                          juce::Component*, Done done) override
    {
        requests.push_back({"open", title, startAt, pattern, std::move(done)});
    }
    void chooseFileToSave(const juce::String& title, const juce::File& startAt, const juce::String& pattern,
                          Done done) override
    {
        requests.push_back({"save", title, startAt, pattern, std::move(done)});
    }
    void chooseFolder(const juce::String& title, const juce::String& description, const juce::File& startAt,
                      Done done) override
    {
        requests.push_back({"folder", title, startAt, "*", std::move(done), description});
    }
    bool revealFolder(const juce::File& folder) override
    {
        revealed.add(folder);
        return true;
    }

    // Answers the oldest open dialog (File() = cancel); the request is gone afterwards.
    void answer(const juce::File& chosen)
    {
        ASSERT_FALSE(requests.empty());
        Request request = std::move(requests.front());
        requests.pop_front();
        request.done(chosen);
    }
    // Drops the oldest dialog unanswered, as closing it would.
    void drop() { requests.pop_front(); }

    std::deque<Request> requests;
    juce::Array<juce::File> revealed;
};

// A preset document: root "Tyrn", metadata, and one PARAM "level" with the given value.
inline juce::String presetText(const juce::String& name, const juce::String& author = "Zarn",
                               const juce::String& tags = {}, double level = 0.5)
{
    juce::XmlElement root("Tyrn");
    root.setAttribute("version", 6);
    root.setAttribute("name", name);
    root.setAttribute("date", "1700000000000");
    root.setAttribute("notes", "");
    root.setAttribute("author", author);
    root.setAttribute("tags", tags);
    auto* param = root.createNewChildElement("PARAM");
    param->setAttribute("id", "level");
    param->setAttribute("value", level);
    return root.toString();
}

// The processor as the library sees it: a parameter tree with one PARAM "level".
class FakeHost final : public PresetLibraryHost
{
public:
    explicit FakeHost(std::vector<juce::String> factory = {}, const juce::String& extension = "velmoraPreset")
        : factoryTexts(std::move(factory)),
          settings("Velmora", ".prefs", "Zarn")
    {
        liveState = juce::ValueTree("Tyrn");
        juce::ValueTree param("PARAM");
        param.setProperty("id", "level", nullptr);
        param.setProperty("value", 0.25, nullptr);
        liveState.appendChild(param, nullptr);

        auto fakeDialogs = std::make_unique<FakeDialogs>();
        dialogs = fakeDialogs.get();
        library = std::make_unique<PluginPresetManager>(*this, extension, std::move(fakeDialogs));
        library->setClock([this] { return clockMillis; });
    }

    ~FakeHost() override
    {
        library.reset();
        settings.flush();
    }

    // ---- PresetLibraryHost ----
    UserSettings& getSettings() override { return settings; }
    PluginPresetManager& getPresetManager() override { return *library; }
    juce::String getPluginCode() override { return "Tyrn"; }
    int getNumPrograms() override { return static_cast<int>(factoryTexts.size()); }
    std::unique_ptr<juce::XmlElement> getFactoryPresetXml(int n) const override
    {
        if (n < 0 || n >= static_cast<int>(factoryTexts.size()))
            return nullptr;
        return juce::parseXML(factoryTexts[static_cast<size_t>(n)]);
    }
    bool applyStateTree(const juce::ValueTree& tree, uint32_t) override
    {
        library->setCurrentPresetFromState(tree);
        liveState.copyPropertiesAndChildrenFrom(tree, nullptr);
        ++applied;
        return true;
    }
    juce::ValueTree createStateTree() override
    {
        juce::ValueTree copy = liveState.createCopy();
        copy.removeAllProperties(nullptr);
        copy.setProperty("activeMods", "", nullptr);
        copy.setProperty("scale", 4095, nullptr);
        return copy;
    }
    juce::ValueTree copyParameterState() override { return liveState.createCopy(); }
    juce::ValueTree getLiveParameterState() override { return liveState; }
    juce::UndoManager* getUndoManager() const override { return &undo; }
    void previewPreset(const juce::XmlElement* document) override
    {
        previewActive = document != nullptr;
        previewedName = document != nullptr ? document->getStringAttribute("name") : juce::String();
        ++previewCalls;
    }
    bool isPreviewActive() override { return previewActive; }
    bool resetToInitState() override
    {
        juce::ValueTree init("Tyrn");
        init.setProperty("name", "Init", nullptr);
        init.setProperty("path", "", nullptr);
        init.setProperty("author", "User", nullptr);
        juce::ValueTree param("PARAM");
        param.setProperty("id", "level", nullptr);
        param.setProperty("value", 0.0, nullptr);
        init.appendChild(param, nullptr);
        return applyStateTree(init, 0);
    }
    bool loadsMappingFromPreset() override { return mappingFromPreset; }
    void setDefaultMidiMap() override { ++defaultMapLoads; }
    juce::Component* getDialogParent() override { return nullptr; }

    // ---- for tests ----
    double level() const { return liveState.getChildWithProperty("id", "level").getProperty("value"); }
    void setLevel(double value) { liveState.getChildWithProperty("id", "level").setProperty("value", value, nullptr); }
    juce::File userFolder() const { return library->getUserPresetFolder(); }
    juce::File writeUserFile(const juce::String& fileName, const juce::String& text) const
    {
        const juce::File f = userFolder().getChildFile(fileName);
        f.replaceWithText(text);
        return f;
    }

    std::vector<juce::String> factoryTexts;
    UserSettings settings;
    juce::ValueTree liveState;
    mutable juce::UndoManager undo{30000, 30};
    FakeDialogs* dialogs = nullptr;
    std::unique_ptr<PluginPresetManager> library;
    juce::int64 clockMillis = 1700000000123;
    int applied = 0;
    bool previewActive = false;
    juce::String previewedName;
    int previewCalls = 0;
    bool mappingFromPreset = false;
    int defaultMapLoads = 0;
};

// Records the change notifications that reached the message thread.
struct ChangeRecorder final : PresetChangeListener, PresetModifyListener
{
    void presetChanged(const juce::String& name) override { changed.add(name); }
    void presetModified(const juce::String& name) override { modified.add(name); }
    juce::StringArray changed;
    juce::StringArray modified;
};

// JUCE, once started, shuts down at the end of the program, inside it, not never.
class JuceShutdown : public ::testing::Environment
{
public:
    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI>& instance()
    {
        static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
        return juce;
    }
    void TearDown() override { instance().reset(); }
};

inline const bool juceShutdownAdded = [] {
    ::testing::AddGlobalTestEnvironment(new JuceShutdown());
    return true;
}();

// Every test gets JUCE's message manager (once per process) and a fresh temporary HOME.
class PresetTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (JuceShutdown::instance() == nullptr)
            JuceShutdown::instance() = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override { pumpMessages(); }

    juce::File homeFolder() const { return home.root.getChildFile("home"); }

    TemporaryHome home;
};

// Where the library's filtered list shows the preset called name, or -1.
inline int filteredIndexOf(PluginPresetManager& library, const juce::String& name)
{
    for (int i = 0; i < library.getNumFilteredPresets(); ++i)
        if (library.getFilteredPreset(i).name == name)
            return i;
    return -1;
}
} // namespace velmora::testing
