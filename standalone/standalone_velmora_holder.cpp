/*
 * Builds the processor, opens the audio and MIDI devices and passes the device callback on to a
 * player that runs the processor. Construction goes createPlugin, then init, which registers the
 * callbacks, opens the devices, restores the saved state and at last hands the processor to the
 * player; destruction undoes this, beginning with the device watch. The device callback tells the
 * watch about starts, stops and blocks, and swaps in silent input while muted. The mute switch
 * reaches that callback through an atomic flag, and the engine's MIDI bytes leave through
 * sendMidiBytes.
 */
#include "standalone/standalone_velmora_holder.h"

#include "common/string_fold.h"
#include "common/xml_gate.h"
#include "editor/synth_base_editor.h"
#include "processor/velmora_processor.h"
#include "standalone/audio_system_notice.h"

#include <cstdio>

namespace juce
{
StandaloneVelmoraHolder::StandaloneVelmoraHolder(PropertySet* settingsToUse, const String& preferredDefaultDeviceName,
                                                 const Array<ChannelConfiguration>& configurations)
    : settings(settingsToUse), channelConfigurations(configurations)
{
    // Value tells its listeners asynchronously, so valueChanged runs later from the message loop;
    // until then muteFlag keeps its initial true and the input stays muted, whatever openDevices
    // has read from the settings.
    shouldMuteInput.addListener(this);
    shouldMuteInput = true;
    // The processor has to exist before init: with no channel configurations given, the channel
    // counts are asked of its buses. Called from a constructor, this virtual call runs this
    // class's version, not an override.
    createPlugin();
    init(inputChannelCount() > 0, preferredDefaultDeviceName);
}

StandaloneVelmoraHolder::~StandaloneVelmoraHolder()
{
    deviceWatch.stop();
    // Both callbacks capture this object, so they are dropped before the processor and its editor
    // go.
    deviceWatch.onDeviceGone = nullptr;
    deviceWatch.onDeviceBack = nullptr;
    // The instrument state is not stored here: savePluginState must have been called while the
    // processor still existed.
    deletePlugin();
    if (settings != nullptr)
    {
        // The chosen device, never what a failure left: a device that went away keeps its place.
        if (auto xml = deviceWatch.createStateXml())
            settings->setValue("audioSetup", xml.get());
        settings->setValue("shouldMuteInput", static_cast<bool>(shouldMuteInput.getValue()));
    }
    // Until these two calls the device may still call in; the player then has no processor and
    // puts out silence.
    deviceManager.removeMidiInputDeviceCallback({}, &player);
    deviceManager.removeAudioCallback(this);
    shouldMuteInput.removeListener(this);
}

void StandaloneVelmoraHolder::createPlugin()
{
    // The AudioProcessor constructor picks up this type, so it is set just before creation and
    // reset right after, or a processor created later would take it over.
    AudioProcessor::setTypeOfNextNewPlugin(AudioProcessor::wrapperType_Standalone);
    auto created = std::make_unique<velmora::VelmoraProcessor>();
    AudioProcessor::setTypeOfNextNewPlugin(AudioProcessor::wrapperType_Undefined);
    processor = std::move(created);
    processor->disableNonMainBuses();
    // Provisional figures, 44100 Hz and 256 samples, that hold until a device starts and reports
    // its own.
    processor->setRateAndBufferSizeDetails(kInitialSampleRate, kInitialBlockSize);
}

void StandaloneVelmoraHolder::deletePlugin()
{
    // The player lets go of the processor before it is destroyed, since the device callback can
    // still be running; the engine's pointer to this object is cleared next.
    stopPlaying();
    if (auto* p = dynamic_cast<velmora::SynthBaseProcessor*>(processor.get()))
        p->getSoundDevice().setMidiProtocol(nullptr);
    processor.reset();
}

int StandaloneVelmoraHolder::inputChannelCount() const
{
    // A given configuration wins over the processor's buses, and just its first entry counts.
    if (!channelConfigurations.isEmpty())
        return channelConfigurations.getReference(0).first;
    return processor != nullptr && processor->getBusCount(true) > 0 ? processor->getChannelCountOfBus(true, 0) : 0;
}

int StandaloneVelmoraHolder::outputChannelCount() const
{
    if (!channelConfigurations.isEmpty())
        return channelConfigurations.getReference(0).second;
    return processor != nullptr && processor->getBusCount(false) > 0 ? processor->getChannelCountOfBus(false, 0) : 0;
}

void StandaloneVelmoraHolder::init(bool enableAudioInput, const String& preferredDefaultDeviceName)
{
    // Registered before any device is opened, so that audioDeviceAboutToStart arrives for the
    // first one too. The empty identifier below means every enabled MIDI input.
    deviceManager.addAudioCallback(this);
    deviceManager.addMidiInputDeviceCallback({}, &player);

    openDevices(enableAudioInput, preferredDefaultDeviceName);

    if (settings != nullptr)
    {
        // The state is loaded while the player still has no processor, so the audio thread cannot
        // run it half restored. A missing entry passes silently; text that does not decode, or
        // decodes to no bytes, is logged and the processor keeps the state it was created with.
        MemoryBlock data;
        const String text = settings->getValue("filterState");
        if (text.isNotEmpty() && data.fromBase64Encoding(text) && data.getSize() > 0)
            processor->setStateInformation(data.getData(), static_cast<int>(data.getSize()));
        else if (text.isNotEmpty())
            Logger::writeToLog("Velmora: the saved instrument state cannot be read; starting with the start-up sound.");
    }
    // Loading the state is not a step the user took, so undo must not lead back past it.
    if (auto* p = dynamic_cast<velmora::SynthBaseProcessor*>(processor.get()))
        if (auto* undo = p->getUndoManager())
            undo->clearUndoHistory();

    player.setProcessor(processor.get());

    if (auto* p = dynamic_cast<velmora::SynthBaseProcessor*>(processor.get()))
        p->getSoundDevice().setMidiProtocol(this);
}

void StandaloneVelmoraHolder::openDevices(bool enableAudioInput, const String& preferredDefaultDeviceName)
{
    std::unique_ptr<XmlElement> savedState;
    if (settings != nullptr)
    {
        // Through the XML gate, as every document is: the value is the settings file's to hold.
        const String text = settings->getValue("audioSetup");
        if (text.isNotEmpty())
        {
            auto device = velmora::xml::parse(text);
            if (device)
                savedState = std::move(device.root);
            else
                std::printf("The saved audio device setup was not read: %s\n", device.problem.toRawUTF8());
        }
        shouldMuteInput = settings->getBoolValue("shouldMuteInput", true);
    }
    const int inputs = inputChannelCount();
    int outputs = outputChannelCount();
    // A MIDI effect has no audio channels, yet it needs a running device whose callback drives it:
    // 0 in and 0 out becomes 0 in and 1 out.
    if (inputs == 0 && outputs == 0 && processor->isMidiEffect())
        outputs = 1;
    // XML with another root tag counts as no setup, and the device manager then chooses a default.
    // The pointer refers into savedState, which lives until this method returns.
    const XmlElement* setup = savedState != nullptr && velmora::fold::isTagName(*savedState, "DEVICESETUP") ? savedState.get() : nullptr;
    // No device at all is fine: the program runs silently and the settings list the devices.
    velmora::quietenJackClientLibrary();
    // The watch learns the stored choice before the manager opens anything, as the device that
    // opens may be a fallback.
    deviceWatch.restoreChoice(setup);
    deviceManager.initialise(enableAudioInput ? inputs : 0, outputs, setup, true, preferredDefaultDeviceName, nullptr);
    const String notice = velmora::describeAudioSystemWithoutJack(deviceManager);
    if (notice.isNotEmpty())
        std::printf("%s\n", notice.toRawUTF8());
    deviceWatch.onDeviceGone = [this](const velmora::AudioDeviceWatch::Device& gone) { audioDeviceGone(gone); };
    deviceWatch.onDeviceBack = [this](const velmora::AudioDeviceWatch::Device& back) { audioDeviceBack(back); };
    deviceWatch.start();
}

namespace
{
velmora::SynthBaseEditor* editorOf(AudioProcessor* processor)
{
    // Null when there is no processor, no open editor or an editor of another type; the callers
    // then leave out the popup, and the printed line is all that remains.
    return dynamic_cast<velmora::SynthBaseEditor*>(processor != nullptr ? processor->getActiveEditor() : nullptr);
}
} // namespace

void StandaloneVelmoraHolder::audioDeviceGone(const velmora::AudioDeviceWatch::Device& gone)
{
    String awaited;
    // The chosen device can differ from the one that went away, for instance when a fallback was
    // running. A device is named by its output, or by its input if it has no output; with no
    // choice the awaited name stays empty.
    if (const auto chosen = deviceWatch.getChosenDevice())
        awaited = velmora::nameAudioDevice(chosen->type, chosen->output.isNotEmpty() ? chosen->output : chosen->input);
    const auto notice = velmora::describeAudioDeviceGone(gone.type, gone.output.isNotEmpty() ? gone.output : gone.input,
                                                         awaited);
    std::printf("%s\n", notice.logLine.toRawUTF8());
    std::fflush(stdout);
    // The user's Okay is also a request to look for the device at once.
    if (auto* editor = editorOf(processor.get()))
        editor->getAlertPopup().show(notice.title, notice.message, [this] { deviceWatch.tryAgainNow(); });
}

void StandaloneVelmoraHolder::audioDeviceBack(const velmora::AudioDeviceWatch::Device& device)
{
    std::printf("%s\n", velmora::describeAudioDeviceBack(device.type, device.output.isNotEmpty() ? device.output : device.input)
                            .toRawUTF8());
    std::fflush(stdout);
    // The popup is found by its title, so this must be the title the notice in audioDeviceGone was
    // shown with.
    if (auto* editor = editorOf(processor.get()))
        editor->getAlertPopup().withdraw(velmora::kAudioDeviceGoneTitle);
}

void StandaloneVelmoraHolder::savePluginState()
{
    if (settings == nullptr || processor == nullptr)
        return;
    // Stored as base64 under the same key init reads; both must change together.
    MemoryBlock data;
    processor->getStateInformation(data);
    settings->setValue("filterState", data.toBase64Encoding());
}

void StandaloneVelmoraHolder::stopPlaying()
{
    // The player swaps its processor under its own lock, so once this returns the device callback
    // no longer uses the old one.
    player.setProcessor(nullptr);
}

void StandaloneVelmoraHolder::audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                                               float* const* outputChannelData, int numOutputChannels,
                                                               int numSamples, const AudioIODeviceCallbackContext& context)
{
    deviceWatch.callbackRan();
    // Relaxed order is enough, as the flag guards no other data. With no active inputs silentInput
    // has no channels and there is nothing to mute. For a device started with 2 inputs and 256
    // samples, a block of 128 gets the two silent channels, while a block of 512 gets none.
    if (muteFlag.load(std::memory_order_relaxed) && silentInput.getNumChannels() > 0)
    {
        if (numSamples <= silentInput.getNumSamples())
        {
            // Sized when the device started: clearing allocates nothing.
            silentInput.clear(0, numSamples);
            inputChannelData = silentInput.getArrayOfReadPointers();
            numInputChannels = jmin(numInputChannels, silentInput.getNumChannels());
        }
        else
        {
            // A block larger than the device announced would be read past the silent channels:
            // with no input channels at all the player feeds the processor silence itself.
            inputChannelData = nullptr;
            numInputChannels = 0;
        }
    }
    player.audioDeviceIOCallbackWithContext(inputChannelData, numInputChannels, outputChannelData, numOutputChannels,
                                            numSamples, context);
}

void StandaloneVelmoraHolder::audioDeviceAboutToStart(AudioIODevice* device)
{
    deviceWatch.deviceStarting();
    // One silent channel per active input, allocated here because the audio callback must not
    // allocate. setSize leaves the new memory undefined, hence the clear.
    silentInput.setSize(device->getActiveInputChannels().countNumberOfSetBits(), device->getCurrentBufferSizeSamples());
    silentInput.clear();
    player.audioDeviceAboutToStart(device);
    player.setMidiOutput(deviceManager.getDefaultMidiOutput());
}

void StandaloneVelmoraHolder::audioDeviceStopped()
{
    deviceWatch.deviceStopped();
    // The player must not keep a pointer to an output the device manager may replace; the next
    // start sets it again.
    player.setMidiOutput(nullptr);
    player.audioDeviceStopped();
    // With zero channels the mute branch of the callback is skipped until a device starts again.
    silentInput.setSize(0, 0);
}

void StandaloneVelmoraHolder::valueChanged(Value& value)
{
    // Carries the switch from the message thread to the audio thread, which must not read a Value
    // itself. Just one Value is listened to, so the sender needs no check.
    muteFlag.store(static_cast<bool>(value.getValue()));
}

void StandaloneVelmoraHolder::sendMidiBytes(uint64_t, const std::vector<uint8_t>& bytes)
{
    // A three-byte note-on goes out; an empty message or one of four bytes is counted and dropped.
    // A valid message with no output open is dropped uncounted. The timestamp is ignored: messages
    // are sent at once.
    if (bytes.empty() || bytes.size() > kMaxMidiMessageBytes)
    {
        refusedMidiMessages.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Runs inside the device callback, while the device manager cannot swap the output.
    if (auto* output = deviceManager.getDefaultMidiOutput())
        output->sendMessageNow(MidiMessage(bytes.data(), static_cast<int>(bytes.size()), 0.0));
}
} // namespace juce
