#pragma once
// The standalone application object: installs the product's look-and-feel for the whole
// desktop, marks the process as the standalone wrapper, owns the settings file and the main
// window, and turns every quit request (close button, desktop, SIGTERM, SIGINT, SIGHUP) into an
// orderly shutdown that keeps the instrument's state.

#include "editor/editor_look_and_feel.h"
#include "standalone/standalone_settings.h"
#include "standalone/standalone_velmora_window.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace juce
{
class StandaloneVelmoraApp : public JUCEApplication
{
public:
    static constexpr int kQuitRetryMs = 100;

    StandaloneVelmoraApp();
    ~StandaloneVelmoraApp() override;

    const String getApplicationName() override { return "Velmora"; }
    const String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const String&) override {}
    void systemRequestedQuit() override;
    void suspended() override {}
    void resumed() override {}
    void memoryWarningReceived() override {}
    bool backButtonPressed() override { return false; }

    virtual StandaloneVelmoraWindow* createWindow();
    StandaloneVelmoraWindow* getMainWindow() const { return mainWindow.get(); }
    velmora::StandaloneSettings& getSettings() { return settings; }

    // SIGHUP, SIGINT and SIGTERM ask for the same quit as the desktop does, unless the process
    // was started ignoring them. Called before the framework starts and again once it has.
    static void installQuitSignalHandlers();

private:
    velmora::EditorLookAndFeel lookAndFeel;
    velmora::StandaloneSettings settings;
    std::unique_ptr<StandaloneVelmoraWindow> mainWindow;
};
} // namespace juce
