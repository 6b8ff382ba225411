#include "standalone/standalone_velmora_app.h"

#include "common/safe_file.h"
#include "editor/synth_base_editor.h"
#include "standalone/engine_message_log.h"
#include "standalone/key_repeats.h"

#include <cerrno>
#include <csignal>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>

namespace juce
{
namespace
{
// The handler writes a byte that wakes the message loop: nothing polls for a signal that may
// never come. A signal before the loop runs waits in the pipe.
int quitPipe[2] = { -1, -1 };

// A terminal closed (SIGHUP), Ctrl-C (SIGINT) and a session's or a user's kill (SIGTERM) all ask
// for the quit the desktop asks for. SIGQUIT keeps its default: it is the request for a core dump
// of a program that no longer answers, not for an orderly end.
constexpr int kQuitSignals[] = { SIGHUP, SIGINT, SIGTERM };
// A signal the process was started ignoring (nohup, a shell's background job) stays ignored.
bool ignoredAtStart[std::size(kQuitSignals)] = {};
bool startDispositionsRead = false;

extern "C" void onQuitSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(quitPipe[1], &byte, 1);
    errno = saved;
}
} // namespace

void StandaloneVelmoraApp::installQuitSignalHandlers()
{
    if (quitPipe[0] < 0 && ::pipe2(quitPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    for (size_t i = 0; i < std::size(kQuitSignals); ++i)
    {
        if (!startDispositionsRead)
        {
            struct sigaction current {};
            ignoredAtStart[i] = ::sigaction(kQuitSignals[i], nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
        }
        struct sigaction action {};
        action.sa_handler = ignoredAtStart[i] ? SIG_IGN : onQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(kQuitSignals[i], &action, nullptr);
    }
    startDispositionsRead = true;
}

StandaloneVelmoraApp::StandaloneVelmoraApp()
{
    Desktop::getInstance().setDefaultLookAndFeel(&lookAndFeel);
    PluginHostType::jucePlugInClientCurrentWrapperType = AudioProcessor::wrapperType_Standalone;
    // The framework's message loop, set up just before, takes SIGINT for a quit of its own that
    // skips the state: the quit signals are ours again.
    installQuitSignalHandlers();
}

StandaloneVelmoraApp::~StandaloneVelmoraApp()
{
    settings.onWriteFailure = nullptr;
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
    // A device or window change that cannot be kept is told in the editor, as a preference is.
    settings.onWriteFailure = [this](const String& problem) {
        if (mainWindow == nullptr || mainWindow->getPluginHolder() == nullptr)
            return;
        auto* processor = mainWindow->getPluginHolder()->getProcessor();
        if (auto* editor = dynamic_cast<velmora::SynthBaseEditor*>(processor != nullptr ? processor->getActiveEditor() : nullptr))
            editor->showAlert("Settings were not saved",
                              velmora::safe_file::sentenceOf(problem) + " They are saved with your next change that can be.");
    };
    mainWindow.reset(createWindow());
    mainWindow->setVisible(true);
    velmora::standalone::reportKeyRepeatsAsKeyDowns();
    if (quitPipe[0] >= 0)
        LinuxEventLoop::registerFdCallback(quitPipe[0], [this](int fd) {
            char bytes[16];
            bool signalled = false;
            while (::read(fd, bytes, sizeof(bytes)) > 0)
                signalled = true;
            if (signalled)
                systemRequestedQuit();
        });
}

void StandaloneVelmoraApp::shutdown()
{
    if (quitPipe[0] >= 0)
        LinuxEventLoop::unregisterFdCallback(quitPipe[0]);
    settings.onWriteFailure = nullptr;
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
} // namespace juce
