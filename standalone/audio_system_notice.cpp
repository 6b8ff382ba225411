/*
 * Silences libjack's own output and composes the sentences the app shows or logs about its audio
 * device. The describing functions print nothing and keep no state: each builds text from its
 * arguments or from the device manager and leaves its use to the caller. Wherever a device is
 * named by type and name together, the form is "type (name)".
 */
#include "standalone/audio_system_notice.h"

#include <dlfcn.h>

namespace velmora
{
namespace
{
void ignoreJackMessage(const char*) {}

using MessageFunctionSetter = void (*)(void (*)(const char*));
} // namespace

void quietenJackClientLibrary()
{
    // JUCE opens the same library by the same name later; its output functions are global to
    // it, so they stay set. The handle stays open for that reason.
    void* library = dlopen("libjack.so.0", RTLD_LAZY);
    // The library is looked up at run time, so a system without libjack simply has nothing to
    // quieten.
    if (library == nullptr)
        return;
    // Each setter is looked up on its own: a library that lacks one of them still gets the other
    // set.
    for (const char* name : { "jack_set_error_function", "jack_set_info_function" })
        if (auto setter = reinterpret_cast<MessageFunctionSetter>(dlsym(library, name)))
            setter(ignoreJackMessage);
}

juce::String describeAudioSystemWithoutJack(juce::AudioDeviceManager& devices)
{
    // Stays null when JUCE offers no JACK type at all, which gives the same empty answer as a
    // running server.
    juce::AudioIODeviceType* jack = nullptr;
    for (auto* type : devices.getAvailableDeviceTypes())
        if (type->getTypeName() == "JACK")
            jack = type;
    // The list of types comes scanned: no JACK outputs means no server answered.
    if (jack == nullptr || !jack->getDeviceNames(false).isEmpty())
        return {};

    if (auto* device = devices.getCurrentAudioDevice())
        return "Velmora: JACK is not running; audio goes through " + device->getTypeName() + " ("
               + device->getName() + ").";
    return "Velmora: JACK is not running and no other audio device could be opened; the program runs "
           "without sound.";
}

juce::String nameAudioDevice(const juce::String& type, const juce::String& device)
{
    // Brackets appear only when both parts are known: "ALSA" and "USB" give "ALSA (USB)", either
    // one alone stands bare, and two empty texts give an empty one.
    if (device.isEmpty())
        return type;
    return type.isEmpty() ? device : type + " (" + device + ")";
}

AudioDeviceGoneNotice describeAudioDeviceGone(const juce::String& goneType, const juce::String& goneDevice,
                                              const juce::String& awaited)
{
    // For JACK the device name is dropped, as the loss is told as the server's. The text starts a
    // sentence in the message but follows "Velmora: " in the log line.
    const juce::String what = goneType == "JACK" ? juce::String("The JACK server stopped")
                                                 : nameAudioDevice(goneType, goneDevice) + " went away";
    AudioDeviceGoneNotice notice;
    notice.title = kAudioDeviceGoneTitle;
    // Returns early because the texts below promise that sound comes back by itself, which needs a
    // device to wait for.
    if (awaited.isEmpty())
    {
        notice.message = what + ": Velmora makes no sound until you choose an audio device in Settings > Configuration.";
        notice.logLine = "Velmora: " + what + "; no sound until another device is chosen.";
        return notice;
    }
    notice.message = what + ", so Velmora makes no sound. It plays through " + awaited
                     + " again by itself as soon as that is back, and keeps it as your choice. To use another "
                       "device, choose it in Settings > Configuration.";
    notice.logLine = "Velmora: " + what + "; playing through " + awaited + " again as soon as it is back.";
    return notice;
}

juce::String describeAudioDeviceBack(const juce::String& type, const juce::String& device)
{
    return "Velmora: audio plays through " + nameAudioDevice(type, device) + ".";
}
} // namespace velmora
