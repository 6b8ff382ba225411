#include "standalone/standalone_velmora_app.h"

#include "standalone/engine_message_log.h"

#include <csignal>

namespace juce
{
namespace
{
volatile std::sig_atomic_t quitSignalled = 0;

extern "C" void onQuitSignal(int)
{
    quitSignalled = 1;
}
} // namespace

void StandaloneVelmoraApp::installQuitSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

StandaloneVelmoraApp::StandaloneVelmoraApp()
{
    Desktop::getInstance().setDefaultLookAndFeel(&lookAndFeel);
    PluginHostType::jucePlugInClientCurrentWrapperType = AudioProcessor::wrapperType_Standalone;
}

StandaloneVelmoraApp::~StandaloneVelmoraApp()
{
    stopTimer();
    mainWindow.reset();
    Desktop::getInstance().setDefaultLookAndFeel(nullptr);
}

StandaloneVelmoraWindow* StandaloneVelmoraApp::createWindow()
{
    return new StandaloneVelmoraWindow(getApplicationName(), lookAndFeel.findColour(ResizableWindow::backgroundColourId),
                                       settings.getUserSettings(), {}, {});
}

void StandaloneVelmoraApp::initialise(const String& commandLine)
{
    velmora::startEngineMessageLog(commandLine);
    mainWindow.reset(createWindow());
    mainWindow->setVisible(true);
    startTimer(kSignalPollMs);
}

void StandaloneVelmoraApp::shutdown()
{
    stopTimer();
    mainWindow.reset();
    velmora::stopEngineMessageLog();
    if (!settings.save())
        Logger::writeToLog("Velmora: the standalone settings file could not be written.");
}

void StandaloneVelmoraApp::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        if (auto* holder = mainWindow->getPluginHolder())
            holder->savePluginState();

    auto& modal = *ModalComponentManager::getInstance();
    const int count = modal.getNumModalComponents();
    if (count == 0)
    {
        quit();
        return;
    }
    // Oldest first: the newest is asked last.
    for (int i = count; --i >= 0;)
        if (auto* c = modal.getModalComponent(i))
            c->exitModalState(0);
    Timer::callAfterDelay(kQuitRetryMs, [] {
        if (auto* app = JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    });
}

void StandaloneVelmoraApp::timerCallback()
{
    if (quitSignalled != 0)
    {
        quitSignalled = 0;
        systemRequestedQuit();
    }
}
} // namespace juce
