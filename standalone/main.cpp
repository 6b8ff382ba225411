// The standalone program's entry: checks its command line and the display, registers the
// application and runs JUCE's message loop.

#include "standalone/standalone_velmora_app.h"
#include "platform/command_line.h"

#include <cstdio>

namespace
{
juce::JUCEApplicationBase* createVelmoraApp()
{
    return new juce::StandaloneVelmoraApp();
}

void usage()
{
    std::printf("velmora: the Velmora duophonic bass synthesizer as a standalone application, in its own window;\n"
                "needs an X display (without one, scripts/run.sh renders the demo phrase to a WAV file)\n\n"
                "usage: velmora [options]\n"
                "  --log-engine-messages=FILE  write the engine's messages to FILE as they arrive\n"
                "  --enable-tests              run the built-in self-tests once the window is open\n"
                "  --test-only                 with --enable-tests: quit when they have run\n"
                "  --help                      print this and exit\n");
}

// Every option the application reads (the self-tests and the engine log read theirs from the
// process's command line). Returns the exit code when the program stops here, or -1 to go on.
int checkCommandLine(int argc, char* argv[])
{
    const juce::ArgumentList args(argc, argv);
    for (int i = 0; i < args.size(); ++i)
    {
        const juce::String a = args[i].text;
        if (velmora::cli::isHelpOption(a.toStdString()))
        {
            usage();
            return 0;
        }
        if (a == "--enable-tests" || a == "--test-only")
            continue;
        if (a.startsWith("--log-engine-messages="))
        {
            if (a.fromFirstOccurrenceOf("=", false, false).isNotEmpty())
                continue;
            velmora::cli::complain("--log-engine-messages= needs a file name, not an empty text");
            return velmora::cli::kUsageError;
        }
        return velmora::cli::unknownOption(a.toStdString());
    }
    return -1;
}
} // namespace

int main(int argc, char* argv[])
{
    velmora::cli::programName() = "velmora";
    if (const int exitCode = checkCommandLine(argc, argv); exitCode >= 0)
        return exitCode;
    // Without a display the window would never show and the program would run unseen until killed.
    if (!velmora::cli::displayReachable())
    {
        velmora::cli::noDisplay();
        std::fprintf(stderr, "velmora: scripts/run.sh renders the demo phrase to a WAV file instead\n");
        return velmora::cli::kRunFailed;
    }
    // The factory's presence is how the processor and the editor know they run standalone.
    juce::JUCEApplicationBase::createInstance = &createVelmoraApp;
    juce::StandaloneVelmoraApp::installQuitSignalHandlers();
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
