# A build-tree copy of JUCE 7.0.5's juce_audio_plugin_client with fixes of ours in the VST3
# wrapper, which the plug-in's VST3 target compiles instead of the installed module.
#
# Why (parts 1-3): the wrapper trusts the size in front of a state's trailing "JUCEPrivateData":
# one damaged number in a saved project made it read before the buffer and crash the host. The
# patch checks that size against the data and reads the private data (only "Bypass") with bounded
# reads.
#
# Why (parts 4 and 6): a host value that is not a number (NaN, infinity) passed the wrapper's range
# limits and became the parameter's value: every parameter, the wrapper's own MIDI controller,
# program and bypass parameters included, then read back outside 0..1. A non-finite value from
# the host, through the edit controller or the audio thread's parameter changes, now leaves the
# parameter as it was.
#
# And for idle cost (the message thread): while no host run loop drives the plug-in's events (no
# editor open), JUCE's own message thread looked for messages every millisecond, a thousand
# wake-ups a second in every host process even at rest. It now sleeps in poll() on the event
# loop's descriptors (the message queue's among them) and a wake-up pipe of its own.
#
# And for whole states (parts W1-W8): a program, a preset or a restore that the plug-in applied
# reached the host as one edit per parameter (performEdit, or a change the audio thread sent out),
# and the host sent each value back into the plug-in a block or a message later. Arriving after a
# later program had been applied, those values mixed two presets in one state; and each edit went
# into the host while the parameter's listener lock was held, which the audio thread takes for the
# host's own changes. While the plug-in applies a whole state on a thread, the wrapper now notes
# only that values changed; afterwards, on the message thread, the edit controller takes every
# value from the processor without handing it back and asks the host to read them all again. And
# the audio thread took each host change under the parameter's listener lock (part W8), which such
# a state held on another thread, up to milliseconds on a loaded core: the processor now takes its
# own parameters' changes without it and tells their listeners on the message thread.
#
# And for memory (parts 4-5): the wrapper made a parameter object for each of its 2,080 MIDI controller
# parameters (16 channels of 130 controllers, about 1.8 MiB per instance); the patched edit
# controller answers for them from its mapping tables and one value each instead, with the same
# ids, infos, values and texts a host saw before.
#
# Each replaced text must match exactly; another JUCE version fails the configure step here
# instead of building an unpatched wrapper.

# Replaces each old<n> by new<n> (n from the further arguments) in the text held in text_var; a
# text that is not there fails the configure step instead of building an unpatched file.
macro(velmora_replace_juce_texts text_var what)
  foreach(n ${ARGN})
    string(FIND "${${text_var}}" "${old${n}}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "JUCE's ${what} is not the 7.0.5 text the patches expect (part ${n}): "
                          "check the patch in ${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    endif()
    string(REPLACE "${old${n}}" "${new${n}}" ${text_var} "${${text_var}}")
  endforeach()
endmacro()

# Writes the file only when its text changed, so that its time stamp (and the build) stays.
function(velmora_write_juce_copy path text)
  file(WRITE "${path}.new" "${text}")
  file(COPY_FILE "${path}.new" "${path}" ONLY_IF_DIFFERENT)
  file(REMOVE "${path}.new")
endfunction()

# The plug-in's own message thread (used while no host run loop is attached): poll() on the event
# loop's descriptors and a wake-up pipe instead of a one-millisecond sleep between looks. A
# descriptor registered while it sleeps is looked at within 50 ms; a closed one falls back to the
# old short sleep.
function(velmora_patch_juce_message_thread source_module copy_module)
  set(header "${copy_module}/utility/juce_LinuxMessageThread.h")
  file(READ "${source_module}/utility/juce_LinuxMessageThread.h" text)

  set(oldA [=[
#if JUCE_LINUX || JUCE_BSD

namespace juce
{
]=])
  set(newA [=[
#if JUCE_LINUX || JUCE_BSD

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace juce
{
]=])
  set(oldB [=[
    MessageThread() : Thread ("JUCE Plugin Message Thread")
    {
        start();
    }

    ~MessageThread() override
    {
        MessageManager::getInstance()->stopDispatchLoop();
        stop();
    }
]=])
  set(newB [=[
    MessageThread() : Thread ("JUCE Plugin Message Thread")
    {
        if (pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
            wakePipe[0] = wakePipe[1] = -1;

        start();
    }

    ~MessageThread() override
    {
        MessageManager::getInstance()->stopDispatchLoop();
        stop();

        for (auto fd : wakePipe)
            if (fd >= 0)
                ::close (fd);
    }
]=])
  set(oldC [=[
    void stop()
    {
        signalThreadShouldExit();
        stopThread (-1);
    }
]=])
  set(newC [=[
    void stop()
    {
        signalThreadShouldExit();

        if (wakePipe[1] >= 0)
        {
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write (wakePipe[1], &byte, 1);
        }

        stopThread (-1);
    }
]=])
  set(oldD [=[
        while (! threadShouldExit())
        {
            if (! dispatchNextMessageOnSystemQueue (true))
                Thread::sleep (1);
        }
    }

private:
]=])
  set(newD [=[
        while (! threadShouldExit())
        {
            if (! dispatchNextMessageOnSystemQueue (true) && ! waitForEvents())
                Thread::sleep (1);
        }
    }

private:
    // Sleeps until a descriptor of the event loop or the wake-up pipe is ready (or 50 ms pass, so
    // that a descriptor registered meanwhile is soon looked at). False when it could not wait.
    bool waitForEvents()
    {
        if (wakePipe[0] < 0)
            return false;

        waitFds.clear();
        waitFds.push_back ({ wakePipe[0], POLLIN, 0 });

        for (auto fd : LinuxEventLoopInternal::getRegisteredFds())
            waitFds.push_back ({ fd, POLLIN, 0 });

        if (::poll (waitFds.data(), static_cast<nfds_t> (waitFds.size()), 50) < 0)
            return errno == EINTR;

        if (waitFds.front().revents != 0)
        {
            char bytes[64];
            while (::read (wakePipe[0], bytes, sizeof (bytes)) > 0) {}
        }

        return std::none_of (waitFds.begin(), waitFds.end(), [] (const pollfd& p) { return (p.revents & POLLNVAL) != 0; });
    }

    int wakePipe[2] { -1, -1 };
    std::vector<pollfd> waitFds;
]=])
  velmora_replace_juce_texts(text "plug-in message thread" A B C D)
  velmora_write_juce_copy("${header}" "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source_module}/utility/juce_LinuxMessageThread.h")
endfunction()

function(velmora_patch_juce_vst3_wrapper)
  get_target_property(module_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
  set(source_module "${module_path}/juce_audio_plugin_client")
  set(copy_root "${CMAKE_BINARY_DIR}/juce_patched")
  set(copy_module "${copy_root}/juce_audio_plugin_client")
  set(wrapper "${copy_module}/VST3/juce_VST3_Wrapper.cpp")

  # Each configure refreshes the copy, but a file whose text is unchanged keeps its time stamp:
  # otherwise every configure would recompile the wrapper and relink the plug-in. file(COPY)
  # skips files whose time stamps match; the patched wrapper is written only when it differs.
  file(COPY "${source_module}" DESTINATION "${copy_root}" PATTERN "juce_VST3_Wrapper.cpp" EXCLUDE
                                                         PATTERN "juce_LinuxMessageThread.h" EXCLUDE)
  velmora_patch_juce_message_thread("${source_module}" "${copy_module}")
  file(READ "${source_module}/VST3/juce_VST3_Wrapper.cpp" text)

  # 1: the trailer's size must fit the data; a size that does not is damage, and the whole
  # data goes to the plug-in, whose own checks refuse or read it.
  set(old1 [=[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);

                if (privateDataSize > 0)
                    setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));

                size -= sizeof (uint64);
]=])
  set(new1 [=[
                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                const auto trailerBytes = (uint64) jucePrivDataIdentifierSize + 2 * sizeof (uint64);

                if (size >= trailerBytes && privateDataSize <= size - trailerBytes)
                {
                    size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);

                    if (privateDataSize > 0)
                        setJucePrivateStateInformation (buffer + size, static_cast<int> (privateDataSize));

                    size -= sizeof (uint64);
                }
]=])

  # 2: ValueTree::readFromData trusts every count in the data (a damaged one stalls, exhausts
  # memory or overflows the stack); only the root's "Bypass" is wanted, read with checked sizes.
  set(old2 [=[
            if (comPluginInstance->getBypassParameter() != nullptr)
            {
                auto privateData = ValueTree::readFromData (data, static_cast<size_t> (sizeInBytes));
                setBypassed (static_cast<bool> (privateData.getProperty ("Bypass", var (false))));
            }
]=])
  set(new2 [=[
            if (comPluginInstance->getBypassParameter() != nullptr)
            {
                bool bypassed = false;

                if (readPrivateBypass (data, static_cast<size_t> (sizeInBytes), bypassed))
                    setBypassed (bypassed);
            }
]=])
  set(old3 [=[
    void setJucePrivateStateInformation (const void* data, int sizeInBytes)
]=])
  set(new3 [=[
    // The root's "Bypass" of ValueTree::writeToStream's format; false when the data is damaged.
    static bool readPrivateBypass (const void* data, size_t sizeInBytes, bool& bypassed)
    {
        MemoryInputStream in (data, sizeInBytes, false);

        if (in.readString().isEmpty())
            return false;

        const auto numProperties = in.readCompressedInt();

        if (numProperties < 0 || numProperties > in.getNumBytesRemaining())
            return false;

        for (int i = 0; i < numProperties; ++i)
        {
            const auto name = in.readString();
            const auto numBytes = in.readCompressedInt();

            if (name.isEmpty() || numBytes < 0 || numBytes > in.getNumBytesRemaining())
                return false;

            const auto valueStart = in.getPosition();

            if (name == "Bypass" && numBytes > 0)
            {
                const auto marker = in.readByte();

                if (marker == 2 || marker == 3)       // var's true and false
                    bypassed = (marker == 2);
                else if (marker == 1 && numBytes >= 5) // var's int
                    bypassed = in.readInt() != 0;
            }

            in.setPosition (valueStart + numBytes);
        }

        return true;
    }

    void setJucePrivateStateInformation (const void* data, int sizeInBytes)
]=])

  # 4: the mappings no longer make a parameter object per controller; their values are kept here.
  set(old4 [=[
                parameterToMidiController[p].ctrlNumber = i;

                parameters.addParameter (new Vst::Parameter (toString ("MIDI CC " + String (c) + "|" + String (i)),
                                         static_cast<Vst::ParamID> (p) + parameterToMidiControllerOffset, nullptr, 0, 0,
                                         0, Vst::kRootUnitId));
            }
        }
    }
]=])
  set(new4 [=[
                parameterToMidiController[p].ctrlNumber = i;
            }
        }

        static_assert (numMidiControllerParameters == (int) numMIDIChannels * (int) Vst::kCountCtrlNumber);
        midiControllerValues.assign ((size_t) numMidiControllerParameters, 0.0);
    }
]=])

  # 5: the edit controller's parameter calls answer for the controller parameters after its own
  # parameters, as the parameter objects did (Vst::Parameter's texts, clamping and plain values).
  set(old5 [=[
    inline bool isMidiControllerParamID (Vst::ParamID paramID) const noexcept
    {
        return (paramID >= parameterToMidiControllerOffset
                    && isPositiveAndBelow (paramID - parameterToMidiControllerOffset,
                                           static_cast<Vst::ParamID> (numElementsInArray (parameterToMidiController))));
    }
]=])
  set(new5 [=[
    inline bool isMidiControllerParamID (Vst::ParamID paramID) const noexcept
    {
        return (paramID >= parameterToMidiControllerOffset
                    && isPositiveAndBelow (paramID - parameterToMidiControllerOffset,
                                           static_cast<Vst::ParamID> (numElementsInArray (parameterToMidiController))));
    }

    static constexpr int numMidiControllerParameters = 16 * (int) Vst::kCountCtrlNumber; // numMIDIChannels' worth
    std::vector<double> midiControllerValues; // one per controller parameter once the mappings exist

    // The value of a controller parameter, or null for any other id.
    double* midiControllerValue (Vst::ParamID tag)
    {
        if (midiControllerValues.empty() || ! isMidiControllerParamID (tag))
            return nullptr;

        return &midiControllerValues[(size_t) (tag - parameterToMidiControllerOffset)];
    }

    // What a controller parameter's texts come from: a plain parameter of the kind the mappings made.
    static const Vst::Parameter& midiControllerTextParameter()
    {
        static const Vst::Parameter parameter (STR16 (""), 0, nullptr, 0, 0, 0, Vst::kRootUnitId);
        return parameter;
    }

    Steinberg::int32 PLUGIN_API getParameterCount() override
    {
        return EditController::getParameterCount() + (midiControllerValues.empty() ? 0 : numMidiControllerParameters);
    }

    tresult PLUGIN_API getParameterInfo (Steinberg::int32 paramIndex, Vst::ParameterInfo& info) override
    {
        const auto own = EditController::getParameterCount();

        if (paramIndex < own || midiControllerValues.empty())
            return EditController::getParameterInfo (paramIndex, info);

        const auto p = paramIndex - own;

        if (p >= numMidiControllerParameters)
            return kResultFalse;

        info = {};
        toString128 (info.title, "MIDI CC " + String (p / Vst::kCountCtrlNumber) + "|" + String (p % Vst::kCountCtrlNumber));
        info.id = static_cast<Vst::ParamID> (p) + parameterToMidiControllerOffset;
        info.unitId = Vst::kRootUnitId;
        return kResultTrue;
    }

    tresult PLUGIN_API getParamStringByValue (Vst::ParamID tag, Vst::ParamValue valueNormalized, Vst::String128 string) override
    {
        if (midiControllerValue (tag) == nullptr)
            return EditController::getParamStringByValue (tag, valueNormalized, string);

        midiControllerTextParameter().toString (valueNormalized, string);
        return kResultTrue;
    }

    tresult PLUGIN_API getParamValueByString (Vst::ParamID tag, Vst::TChar* string, Vst::ParamValue& valueNormalized) override
    {
        if (midiControllerValue (tag) == nullptr)
            return EditController::getParamValueByString (tag, string, valueNormalized);

        return midiControllerTextParameter().fromString (string, valueNormalized) ? kResultTrue : kResultFalse;
    }

    Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID tag, Vst::ParamValue valueNormalized) override
    {
        return midiControllerValue (tag) == nullptr ? EditController::normalizedParamToPlain (tag, valueNormalized)
                                                    : valueNormalized;
    }

    Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID tag, Vst::ParamValue plainValue) override
    {
        return midiControllerValue (tag) == nullptr ? EditController::plainParamToNormalized (tag, plainValue)
                                                    : plainValue;
    }

    Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID tag) override
    {
        if (auto* value = midiControllerValue (tag))
            return *value;

        return EditController::getParamNormalized (tag);
    }

    // A non-finite value from the host leaves the parameter as it was.
    tresult PLUGIN_API setParamNormalized (Vst::ParamID tag, Vst::ParamValue value) override
    {
        if (! std::isfinite (value))
            return kInvalidArgument;

        if (auto* stored = midiControllerValue (tag))
        {
            *stored = jlimit (0.0, 1.0, value);
            return kResultTrue;
        }

        return EditController::setParamNormalized (tag, value);
    }
]=])

  # 6: the audio thread's parameter changes (MIDI controller parameters included).
  set(old6 [=[
            return queue->getPoint (index, result.offsetSamples, result.value) == kResultTrue
                   ? makeOptional (result)
                   : nullopt;
]=])
  set(new6 [=[
            return queue->getPoint (index, result.offsetSamples, result.value) == kResultTrue
                           && std::isfinite (result.value)
                   ? makeOptional (result)
                   : nullopt;
]=])

  # 7 and 8: the patched message thread asks the event loop for its descriptors, so the loop's
  # internal interface comes before it.
  set(old7 [=[
#include "../utility/juce_LinuxMessageThread.h"
]=])
  set(new7 [=[
#if JUCE_LINUX || JUCE_BSD
 #include "juce_events/native/juce_linux_EventLoopInternal.h"
#endif
#include "../utility/juce_LinuxMessageThread.h"
]=])
  set(old8 [=[
#if JUCE_LINUX || JUCE_BSD
 #include "juce_events/native/juce_linux_EventLoopInternal.h"
 #include <unordered_map>
#endif
]=])
  set(new8 [=[
#if JUCE_LINUX || JUCE_BSD
 #include <unordered_map>
#endif
]=])

  # W1: what the processor says of the thread it runs on (defined in the plug-in's own code).
  set(oldW1 [=[
#include <juce_audio_processors/utilities/juce_FlagCache.h>
]=])
  set(newW1 [=[
#include <juce_audio_processors/utilities/juce_FlagCache.h>

namespace velmora
{
// True while the calling thread applies a whole state to the processor.
bool isApplyingWholeStateOnThisThread() noexcept;
// The processor takes a host's parameter change on the audio thread without the parameter's lock;
// false when the parameter is not one it takes.
bool takeHostValueOnAudioThread (juce::AudioProcessor&, juce::AudioProcessorParameter&, float) noexcept;
// True while the message thread tells a parameter's listeners of such a change.
bool isPassingOnHostValuesOnThisThread() noexcept;
}
]=])

  # W2: a parameter of the edit controller takes the processor's value without setting it back.
  set(oldW2 [=[
        bool setNormalized (Vst::ParamValue v) override
        {
            v = jlimit (0.0, 1.0, v);
]=])
  set(newW2 [=[
        void takeValueFromProcessor()
        {
            const auto v = jlimit (0.0, 1.0, (double) param.getValue());

            if (v != valueNormalized)
            {
                valueNormalized = v;
                changed();
            }
        }

        bool setNormalized (Vst::ParamValue v) override
        {
            v = jlimit (0.0, 1.0, v);
]=])

  # W3: no edit per parameter while a whole state is applied; one refresh afterwards.
  set(oldW3 [=[
    void paramChanged (Steinberg::int32 parameterIndex, Vst::ParamID vstParamId, double newValue)
    {
        if (inParameterChangedCallback || inSetState)
            return;
]=])
  set(newW3 [=[
    void paramChanged (Steinberg::int32 parameterIndex, Vst::ParamID vstParamId, double newValue)
    {
        if (inParameterChangedCallback || inSetState)
            return;

        if (velmora::isApplyingWholeStateOnThisThread())
        {
            wholeStateRefresh.triggerAsyncUpdate();
            return;
        }

        // The host sent this value itself.
        if (velmora::isPassingOnHostValuesOnThisThread())
            return;
]=])

  # W4: the refresh, on the message thread once the state is complete.
  set(oldW4 [=[
    ComponentRestarter componentRestarter { *this };
]=])
  set(newW4 [=[
    ComponentRestarter componentRestarter { *this };

    struct WholeStateRefresh final : public AsyncUpdater
    {
        explicit WholeStateRefresh (JuceVST3EditController& o) : owner (o) {}
        ~WholeStateRefresh() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override { owner.takeValuesAfterWholeState(); }
        JuceVST3EditController& owner;
    };

    WholeStateRefresh wholeStateRefresh { *this };

    // The program parameter is left out: setting it would select a program, and the wrapper
    // tells the host of program changes itself.
    void takeValuesAfterWholeState()
    {
        if (audioProcessor == nullptr)
            return;

        for (auto vstParamId : audioProcessor->getParamIDs())
            if (vstParamId != audioProcessor->getProgramParamID())
                if (auto* param = dynamic_cast<Param*> (parameters.getParameter (vstParamId)))
                    param->takeValueFromProcessor();

        if (auto* handler = componentHandler)
            handler->restartComponent (Vst::kParamValuesChanged);
    }
]=])

  velmora_replace_juce_texts(text "VST3 wrapper" 1 2 3 4 5 6 7 8)
  # W5 and W6: the wrapper shows the host the program the processor reports; that report must not
  # select the program it shows again, which it did when another thread had selected a newer one
  # between the report's look and its setting the program parameter. On the message thread it is
  # shown without an edit, whose value the host would send back after later changes.
  set(oldW5 [=[
        bool setNormalized (Vst::ParamValue v) override
        {
            const auto programValue = getProgramValueFromNormalised (v);

            if (programValue != owner.getCurrentProgram())
                owner.setCurrentProgram (programValue);
]=])
  set(newW5 [=[
        bool setNormalized (Vst::ParamValue v) override
        {
            const auto programValue = getProgramValueFromNormalised (v);

            if (! reportingProgramToHost && programValue != owner.getCurrentProgram())
                owner.setCurrentProgram (programValue);
]=])
  set(oldW6 [=[
                    if (currentProgram != paramValue)
                    {
                        beginGesture (programParameterId);
                        paramChanged (audioProcessor->findCacheIndexForParamID (programParameterId),
                                      programParameterId,
                                      EditController::plainParamToNormalized (programParameterId, currentProgram));
                        endGesture (programParameterId);
]=])
  set(newW6 [=[
                    if (currentProgram != paramValue && MessageManager::getInstance()->isThisTheMessageThread())
                    {
                        // Shown, not edited: the host reads it with the values it is told changed,
                        // and sends nothing back that could select it again later.
                        const ScopedValueSetter<bool> reporting (reportingProgramToHost, true);
                        EditController::setParamNormalized (programParameterId,
                                                            EditController::plainParamToNormalized (programParameterId, currentProgram));
                        flags |= Vst::kParamValuesChanged;
                    }
                    else if (currentProgram != paramValue)
                    {
                        const ScopedValueSetter<bool> reporting (reportingProgramToHost, true);
                        beginGesture (programParameterId);
                        paramChanged (audioProcessor->findCacheIndexForParamID (programParameterId),
                                      programParameterId,
                                      EditController::plainParamToNormalized (programParameterId, currentProgram));
                        endGesture (programParameterId);
]=])
  set(oldW7 [=[
static void setValueAndNotifyIfChanged (AudioProcessorParameter& param, float newValue)
]=])
  set(newW7 [=[
// Set on a thread while the wrapper shows the host the processor's current program.
static thread_local bool reportingProgramToHost = false;

static void setValueAndNotifyIfChanged (AudioProcessorParameter& param, float newValue)
]=])
  # W8: the audio thread's parameter changes go to the processor first, which takes its own
  # parameters' without the lock the framework holds while it calls a parameter's listeners.
  set(oldW8 [=[
                    if (auto* param = comPluginInstance->getParamForVSTParamID (vstParamID))
                        setValueAndNotifyIfChanged (*param, (float) change->value);
]=])
  set(newW8 [=[
                    if (auto* param = comPluginInstance->getParamForVSTParamID (vstParamID))
                        if (! velmora::takeHostValueOnAudioThread (*pluginInstance, *param, (float) change->value))
                            setValueAndNotifyIfChanged (*param, (float) change->value);
]=])
  velmora_replace_juce_texts(text "VST3 wrapper" W1 W2 W3 W4 W5 W6 W7 W8)
  velmora_write_juce_copy("${wrapper}" "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source_module}/VST3/juce_VST3_Wrapper.cpp"
                                                              "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")

  # The wrapper target compiles the copy's entry file, which includes the patched wrapper.
  get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
  list(TRANSFORM sources REPLACE "^${source_module}/" "${copy_module}/")
  set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()
