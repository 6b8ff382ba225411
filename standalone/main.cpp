// The standalone program's entry: registers the application and runs JUCE's message loop.

#include "standalone/standalone_velmora_app.h"

namespace
{
juce::JUCEApplicationBase* createVelmoraApp()
{
    return new juce::StandaloneVelmoraApp();
}
} // namespace

int main(int argc, char* argv[])
{
    // The factory's presence is how the processor and the editor know they run standalone.
    juce::JUCEApplicationBase::createInstance = &createVelmoraApp;
    juce::StandaloneVelmoraApp::installQuitSignalHandlers();
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
