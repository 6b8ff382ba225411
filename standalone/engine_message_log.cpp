/*
 * Writes engine messages as lines of text to a file or to standard error. Starting the log finds
 * the requested path, opens the target and registers writeMessage as the Graph's message tap. Both
 * ends share logFile, and the order matters: it is set before the tap goes in, and the tap is
 * taken out before the file is closed.
 */
#include "standalone/engine_message_log.h"

#include "engine/graph.h"
#include "platform/number_text.h"

#include <cstdio>
#include <cstdlib>

namespace velmora
{
namespace
{
// Null while no log runs. It may also be stderr, which this code must not close.
std::FILE* logFile = nullptr;

void writeMessage(const GraphMessage& m)
{
    if (logFile == nullptr)
        return;
    std::fprintf(logFile, "engine message %s data %d value1 %s value2 %s\n", engineMessageName(m.status).toRawUTF8(),
                 m.data, platform::generalText(m.value1).c_str(), platform::generalText(m.value2).c_str());
    // Flushed after every line, so the log can be followed live and keeps its last lines if the
    // program crashes.
    std::fflush(logFile);
}

// The command line wins over the environment. Quoted arguments stay whole when split, so a path
// with spaces works when the entire option is quoted. An option with nothing after "=" returns an
// empty path without asking the environment.
juce::String requestedPath(const juce::String& commandLine)
{
    const juce::String option = "--log-engine-messages=";
    for (const auto& argument : juce::StringArray::fromTokens(commandLine, true))
        if (argument.unquoted().startsWith(option))
            return argument.unquoted().fromFirstOccurrenceOf(option, false, false);
    if (const char* env = std::getenv("VELMORA_ENGINE_LOG"))
        return juce::String::fromUTF8(env);
    return {};
}
} // namespace

juce::String engineMessageName(int status)
{
    switch (status)
    {
        case msg::midiNoteOff: return "midiNoteOff";
        case msg::midiNoteOn: return "midiNoteOn";
        case msg::midiPolyPressure: return "midiPolyPressure";
        case msg::midiControl: return "midiControl";
        case msg::midiChannelPressure: return "midiChannelPressure";
        case msg::midiPitchBend: return "midiPitchBend";
        case msg::keySlotOff: return "keySlotOff";
        case msg::keySlotNewNote: return "keySlotNewNote";
        case msg::keySlotBend: return "keySlotBend";
        case msg::keySlotPressure: return "keySlotPressure";
        case msg::keySlotTimbre: return "keySlotTimbre";
        case msg::keySlotValue: return "keySlotValue";
        case msg::glideTarget: return "glideTarget";
        case msg::keySlotHeldOff: return "keySlotHeldOff";
        case msg::releaseHeldNotes: return "releaseHeldNotes";
        case msg::panic: return "panic";
        case msg::controllerParam: return "controllerParam";
        case msg::keySlotOn: return "keySlotOn";
        case msg::controller: return "controller";
        case msg::channelPressure: return "channelPressure";
        case msg::pitchWheel: return "pitchWheel";
        // A status with no case above is logged as its number, so a new message kind still shows
        // up before it gets a name here.
        default: return juce::String(status);
    }
}

bool startEngineMessageLog(const juce::String& commandLine)
{
    const auto path = requestedPath(commandLine);
    // False covers both no request and a log already running; a second start leaves the first
    // log's target alone.
    if (path.isEmpty() || logFile != nullptr)
        return false;
    // Opened for appending, so lines from earlier runs are kept.
    logFile = path == "-" ? stderr : std::fopen(path.toRawUTF8(), "a");
    if (logFile == nullptr)
    {
        std::fprintf(stderr, "Velmora: cannot write the engine-message log to %s\n", path.toRawUTF8());
        return false;
    }
    Graph::setMessageTap(writeMessage);
    return true;
}

void stopEngineMessageLog()
{
    // Also fine when no log was started: the tap is cleared and there is no file to close.
    Graph::setMessageTap(nullptr);
    if (logFile != nullptr && logFile != stderr)
        std::fclose(logFile);
    logFile = nullptr;
}
} // namespace velmora
