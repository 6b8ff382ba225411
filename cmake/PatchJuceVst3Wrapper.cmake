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
# And for whole states (parts W1-W9): a program, a preset or a restore that the plug-in applied
# reached the host as one edit per parameter (performEdit, or a change the audio thread sent out),
# and the host sent each value back into the plug-in a block or a message later. Arriving after a
# later program had been applied, those values mixed two presets in one state; and each edit went
# into the host while the parameter's listener lock was held, which the audio thread takes for the
# host's own changes. While the plug-in applies a whole state on a thread, the wrapper now notes
# only that values changed; afterwards, on the message thread, the edit controller takes every
# value from the processor without handing it back and asks the host to read them all again. And
# the audio thread took each host change under the parameter's listener lock (part W8), which such
# a state held on another thread, up to milliseconds on a loaded core: the processor now takes its
# own parameters' changes without it and tells their listeners on the message thread. And the
# wrapper skipped the host's selection of the program it showed, though a MIDI program change still
# waiting for the plug-in's message thread replaced it afterwards (W5); reading the edit
# controller's state back could select a program again (W9).
#
# And for memory (parts 4-5): the wrapper made a parameter object for each of its 2,080 MIDI controller
# parameters (16 channels of 130 controllers, about 1.8 MiB per instance); the patched edit
# controller answers for them from its mapping tables and one value each instead, with the same
# ids, infos, values and texts a host saw before.
#
# And for host blocks (parts 9-12): the wrapper hands the plug-in scratch channels sized to the
# block the host announced, but a host may send more (offline bounces, loop points, delay
# compensation): the plug-in then wrote past the scratch memory and crashed the host. A larger
# block now runs as consecutive pieces of at most the announced size, each with its own channel
# pointers, MIDI events and transport position, as if the host had sent them one after another.
# Growing the scratch instead would allocate on the audio thread, and at a size no host promises.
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

# Named positions as lists: the wrapper tells a host how many positions a choice or a switch has
# but never that they are named, so hosts showed an oscillator wave or a saturation type as a
# 0..1 control without its names and drew its automation as a ramp between positions. A
# parameter whose every position the processor names (velmora::isHostList) now carries the list
# flag, so that hosts show its names and automate it in steps; its id, step count and the
# normalised value of each position stay as they were.
function(velmora_patch_juce_list_parameters text_var)
  set(text "${${text_var}}")
  set(oldL1 [=[
#include <juce_audio_processors/format_types/juce_VST3Common.h>
]=])
  set(newL1 [=[
#include <juce_audio_processors/format_types/juce_VST3Common.h>

namespace velmora
{
// True when every position of the parameter has a name of its own for the host to list.
bool isHostList (const juce::AudioProcessorParameter&) noexcept;
}
]=])
  set(oldL2 [=[
            if (isBypassParameter)
                info.flags |= Vst::ParameterInfo::kIsBypass;

            valueNormalized = info.defaultNormalizedValue;
]=])
  set(newL2 [=[
            if (isBypassParameter)
                info.flags |= Vst::ParameterInfo::kIsBypass;
            else if (info.stepCount > 0 && velmora::isHostList (param))
                info.flags |= Vst::ParameterInfo::kIsList;

            valueNormalized = info.defaultNormalizedValue;
]=])
  velmora_replace_juce_texts(text "VST3 wrapper" L1 L2)
  set(${text_var} "${text}" PARENT_SCOPE)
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

  # 9: the audio call goes through the gate that cuts a larger block into pieces.
  set(old9 [=[
            if      (processSetup.symbolicSampleSize == Vst::kSample32) processAudio<float>  (data);
            else if (processSetup.symbolicSampleSize == Vst::kSample64) processAudio<double> (data);
]=])
  set(new9 [=[
            if      (processSetup.symbolicSampleSize == Vst::kSample32) processAudioInPieces<float>  (data);
            else if (processSetup.symbolicSampleSize == Vst::kSample64) processAudioInPieces<double> (data);
]=])

  # 10: the pieces: channel pointers, MIDI events and transport position moved on per piece.
  set(old10 [=[
    //==============================================================================
    template <typename FloatType>
    void processAudio (Vst::ProcessData& data)
    {
]=])
  set(new10 [=[
    //==============================================================================
    // A block within the prepared size goes straight through. A larger one runs as pieces of at
    // most that size, the scratch channels holding no more, cut where blocks of the prepared
    // size would have ended had the host sent only those since it prepared the plug-in.
    template <typename FloatType>
    void processAudioInPieces (Vst::ProcessData& data)
    {
        const auto gridPhase = (Steinberg::int32) (framesSincePrepare % preparedBlockSize);
        framesSincePrepare += jmax (0, data.numSamples);

        if (data.numSamples <= preparedBlockSize)
        {
            processAudio<FloatType> (data);
            return;
        }

        if (! pointPieceBusesAt (data, 0))
        {
            // More buses or channels than the plug-in's layout holds: a layout the wrapper
            // cannot map anyway, so the block is silent.
            clearHostOutputs<FloatType> (data);
            return;
        }

        const auto blockContext = processContext;
        blockMidi.swapWith (midiBuffer);
       #if JucePlugin_ProducesMidiOutput
        outgoingMidi.clear();
       #endif

        auto piece = data;
        piece.inputs = pieceInputs.data();
        piece.outputs = pieceOutputs.data();
        piece.processContext = &processContext;

        for (Steinberg::int32 start = 0, frames = 0; start < data.numSamples; start += frames)
        {
            frames = jmin (preparedBlockSize - (start == 0 ? gridPhase : 0), data.numSamples - start);
            piece.numSamples = frames;
            pointPieceBusesAt (data, start);
            processContext = contextAfter (blockContext, start);

            // Events before the block go to the first piece and events after it to the last,
            // where the plug-in would have met them in the whole block.
            const auto isFirst = start == 0;
            const auto isLast = start + frames >= data.numSamples;
            midiBuffer.clear();

            for (const auto event : blockMidi)
                if ((isFirst || event.samplePosition >= start) && (isLast || event.samplePosition < start + frames))
                    midiBuffer.addEvent (event.data, event.numBytes, event.samplePosition - start);

            processAudio<FloatType> (piece);

           #if JucePlugin_ProducesMidiOutput
            for (const auto event : midiBuffer)
                outgoingMidi.addEvent (event.data, event.numBytes, event.samplePosition + start);
           #endif
        }

        processContext = blockContext;
       #if JucePlugin_ProducesMidiOutput
        midiBuffer.swapWith (outgoingMidi);
       #else
        midiBuffer.swapWith (blockMidi);
       #endif
    }

    // Points the piece buses at the host's channels from frame `start`; false when the host's
    // buses or channels outnumber what preparePieceBuses made room for.
    bool pointPieceBusesAt (Vst::ProcessData& data, Steinberg::int32 start)
    {
        size_t channel = 0;

        const auto point = [&] (Vst::AudioBusBuffers* host, Steinberg::int32 numHost, std::vector<Vst::AudioBusBuffers>& into)
        {
            if (numHost < 0 || (numHost > 0 && host == nullptr) || (size_t) numHost > into.size())
                return false;

            for (Steinberg::int32 i = 0; i < numHost; ++i)
            {
                const auto& from = host[i];
                auto& bus = into[(size_t) i];
                bus.numChannels = from.numChannels;
                bus.silenceFlags = from.silenceFlags;
                bus.channelBuffers32 = nullptr;

                if (from.channelBuffers32 == nullptr || from.numChannels <= 0)
                    continue;

                if ((size_t) from.numChannels > pieceChannels.size() - channel)
                    return false;

                auto* pointers = pieceChannels.data() + channel;
                channel += (size_t) from.numChannels;
                const auto sampleBytes = processSetup.symbolicSampleSize == Vst::kSample64 ? sizeof (double) : sizeof (float);

                for (Steinberg::int32 c = 0; c < from.numChannels; ++c)
                {
                    auto* hostChannel = static_cast<char*> (static_cast<void*> (from.channelBuffers32[c]));
                    pointers[c] = hostChannel == nullptr ? nullptr : hostChannel + (size_t) start * sampleBytes;
                }

                bus.channelBuffers32 = reinterpret_cast<Vst::Sample32**> (pointers);
            }

            return true;
        };

        return point (data.inputs, data.numInputs, pieceInputs) && point (data.outputs, data.numOutputs, pieceOutputs);
    }

    // The host's transport `frames` into the block: its sample, musical and system times moved
    // on at its tempo, and the last bar start with them.
    Vst::ProcessContext contextAfter (const Vst::ProcessContext& block, Steinberg::int32 frames) const
    {
        auto context = block;
        context.projectTimeSamples += frames;
        context.continousTimeSamples += frames;

        const auto rate = block.sampleRate > 0.0 ? block.sampleRate : processSetup.sampleRate;

        if (! (rate > 0.0 && std::isfinite (rate)))
            return context;

        const auto seconds = frames / rate;

        if ((block.state & Vst::ProcessContext::kSystemTimeValid) != 0)
            context.systemTime += (Steinberg::int64) (seconds * 1.0e9);

        const auto quarters = seconds * block.tempo / 60.0;

        if ((block.state & Vst::ProcessContext::kTempoValid) == 0 || ! (block.tempo > 0.0 && std::isfinite (quarters)))
            return context;

        if ((block.state & Vst::ProcessContext::kProjectTimeMusicValid) != 0)
        {
            context.projectTimeMusic += quarters;

            const auto barQuarters = block.timeSigDenominator > 0
                                   ? block.timeSigNumerator * 4.0 / block.timeSigDenominator : 0.0;
            const auto barsValid = Vst::ProcessContext::kBarPositionValid | Vst::ProcessContext::kTimeSigValid;

            if ((block.state & barsValid) == barsValid && barQuarters > 0.0)
            {
                const auto bars = std::floor ((context.projectTimeMusic - block.barPositionMusic) / barQuarters);

                if (bars > 0.0 && std::isfinite (bars))
                    context.barPositionMusic = block.barPositionMusic + bars * barQuarters;
            }
        }

        return context;
    }

    template <typename FloatType>
    static void clearHostOutputs (Vst::ProcessData& data)
    {
        if (data.outputs == nullptr || data.numSamples <= 0)
            return;

        for (Steinberg::int32 i = 0; i < data.numOutputs; ++i)
            if (auto** channels = getAudioBusPointer (detail::Tag<FloatType>{}, data.outputs[i]))
                for (Steinberg::int32 c = 0; c < data.outputs[i].numChannels; ++c)
                    if (channels[c] != nullptr)
                        FloatVectorOperations::clear (channels[c], (size_t) data.numSamples);
    }

    // Room for one piece's buses and channel pointers: the plug-in's layout with every bus on.
    void preparePieceBuses()
    {
        const auto channelsOf = [] (const std::vector<DynamicChannelMapping>& map)
        {
            size_t n = 0;

            for (const auto& mapping : map)
                n += mapping.size();

            return n;
        };

        pieceInputs.assign (bufferMapper.getInputMap().size(), {});
        pieceOutputs.assign (bufferMapper.getOutputMap().size(), {});
        pieceChannels.assign (channelsOf (bufferMapper.getInputMap()) + channelsOf (bufferMapper.getOutputMap()), nullptr);
    }

    template <typename FloatType>
    void processAudio (Vst::ProcessData& data)
    {
]=])

  # 11: the prepared size is kept, and the room for the pieces made, where the scratch is sized.
  set(old11 [=[
        midiBuffer.ensureSize (2048);
        midiBuffer.clear();

        bufferMapper.updateFromProcessor (p);
        bufferMapper.prepare (bufferSize);
    }
]=])
  set(new11 [=[
        midiBuffer.ensureSize (2048);
        midiBuffer.clear();
        blockMidi.ensureSize (2048);
        blockMidi.clear();
       #if JucePlugin_ProducesMidiOutput
        outgoingMidi.ensureSize (2048);
        outgoingMidi.clear();
       #endif

        // A host's size of 0 or less would leave no room at all: such a host gets pieces of one frame.
        preparedBlockSize = jmax (1, bufferSize);
        framesSincePrepare = 0;
        bufferMapper.updateFromProcessor (p);
        bufferMapper.prepare (preparedBlockSize);
        preparePieceBuses();
    }
]=])
  set(old12 [=[
    MidiBuffer midiBuffer;
    ClientBufferMapper bufferMapper;
]=])
  set(new12 [=[
    MidiBuffer midiBuffer;
    ClientBufferMapper bufferMapper;

    // What processAudioInPieces needs, made where the scratch channels are sized.
    Steinberg::int32 preparedBlockSize = 1;
    Steinberg::int64 framesSincePrepare = 0;
    MidiBuffer blockMidi;
   #if JucePlugin_ProducesMidiOutput
    MidiBuffer outgoingMidi;
   #endif
    std::vector<Vst::AudioBusBuffers> pieceInputs, pieceOutputs;
    std::vector<void*> pieceChannels;
]=])

  velmora_replace_juce_texts(text "VST3 wrapper" 1 2 3 4 5 6 7 8 9 10 11 12)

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
// True while a MIDI program change waits to be applied.
bool isProgramChangeWaiting (const juce::AudioProcessor&) noexcept;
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

  # W5 and W6: the wrapper shows the host the program the processor reports; that report must not
  # select the program it shows again, which it did when another thread had selected a newer one
  # between the report's look and its setting the program parameter. On the message thread it is
  # shown without an edit, whose value the host would send back after later changes. The host's own
  # selection of the program shown is skipped only while no MIDI program change waits: the waiting
  # change would replace the host's choice afterwards.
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

            if (! reportingProgramToHost
                && (programValue != owner.getCurrentProgram() || velmora::isProgramChangeWaiting (owner)))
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
  # W9: restoring the edit controller from the component's state shows the program the processor
  # reports and never selects it: a program read off the processor and then set would select it
  # again when another thread (or a waiting MIDI program change) had changed it meanwhile.
  set(oldW9 [=[
        if (auto* pluginInstance = getPluginInstance())
        {
            for (auto vstParamId : audioProcessor->getParamIDs())
]=])
  set(newW9 [=[
        if (auto* pluginInstance = getPluginInstance())
        {
            const ScopedValueSetter<bool> reporting (reportingProgramToHost, true);

            for (auto vstParamId : audioProcessor->getParamIDs())
]=])
  velmora_replace_juce_texts(text "VST3 wrapper" W1 W2 W3 W4 W5 W6 W7 W8 W9)
  velmora_patch_juce_list_parameters(text)
  velmora_write_juce_copy("${wrapper}" "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source_module}/VST3/juce_VST3_Wrapper.cpp"
                                                              "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")

  # The wrapper target compiles the copy's entry file, which includes the patched wrapper.
  get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
  list(TRANSFORM sources REPLACE "^${source_module}/" "${copy_module}/")
  set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()
