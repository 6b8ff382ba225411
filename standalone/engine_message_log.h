#pragma once
// The app's engine-message log, for tracing what the keyboard, the editor and the host post to
// the engine: one line per message posted from outside the audio thread.
//
//   velmora --log-engine-messages=FILE      (or VELMORA_ENGINE_LOG=FILE; "-" is standard error)
//
// Lines read "engine message keySlotOn data 3 value1 60 value2 0.787".

#include <juce_core/juce_core.h>

namespace velmora
{
// Starts the log when the command line or the environment asks for it; returns whether it did.
bool startEngineMessageLog(const juce::String& commandLine);
void stopEngineMessageLog();
// The message's name ("keySlotOn", "midiNoteOn", ...) or its number.
juce::String engineMessageName(int status);
} // namespace velmora
