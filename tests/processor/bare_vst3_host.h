#pragma once
// A host of our own for the built VST3 bundle, written against the plug-in interfaces alone: it
// loads the module as the Linux module rules ask (ModuleEntry before the factory, ModuleExit
// after), makes the component and its edit controller, connects them, and calls process() with
// its own event list and parameter changes. The framework's host keeps one point per parameter
// per block at offset 0; this one sends each note and each controller point at the offset the
// test gives, several points of one parameter in one block among them, as hosts do.

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#pragma GCC diagnostic pop

namespace velmora::test
{
namespace bare_vst3
{
using namespace Steinberg;

inline bool sameId(const TUID a, const TUID b) { return std::memcmp(a, b, sizeof(TUID)) == 0; }

// The interface `iid` of `unknown`, with a reference of its own, or null. The interfaces' ids are
// taken from the headers' inline constants, so that nothing of the SDK's own code is linked.
template <typename Interface>
Interface* query(FUnknown* unknown, const TUID iid)
{
    void* found = nullptr;
    if (unknown == nullptr || unknown->queryInterface(iid, &found) != kResultOk)
        return nullptr;
    return static_cast<Interface*>(found);
}

// Releases its reference when it goes.
template <typename Interface>
class Held
{
public:
    Held() = default;
    explicit Held(Interface* taken) : p(taken) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { reset(); }
    void reset(Interface* taken = nullptr)
    {
        if (p != nullptr)
            p->release();
        p = taken;
    }
    Interface* get() const { return p; }
    Interface* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }

private:
    Interface* p = nullptr;
};

// The host's own objects live as long as the host; the plug-in's references to them are counted
// so that the test can see that it gave back every one it took.
template <typename Interface>
class HostObject : public Interface
{
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (sameId(iid, FUnknown_iid) || sameId(iid, ownId()))
        {
            addRef();
            *obj = static_cast<Interface*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override { return --references; }
    // References the plug-in holds (the host's own one not counted).
    int held() const { return static_cast<int>(references.load()) - 1; }

protected:
    virtual const TUID& ownId() const = 0;

private:
    std::atomic<uint32> references { 1 };
};

class HostApplication final : public HostObject<Vst::IHostApplication>
{
public:
    tresult PLUGIN_API getName(Vst::String128 name) override
    {
        const char text[] = "Velmora test host";
        for (size_t i = 0; i < sizeof(text); ++i)
            name[i] = static_cast<Vst::TChar>(text[i]);
        return kResultOk;
    }
    // No host classes (messages, attribute lists): the component and its controller are
    // connected directly, and the plug-in does without them.
    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }

protected:
    const TUID& ownId() const override { return Vst::IHostApplication_iid; }
};

// The component's state on its way to the edit controller.
class MemoryStream final : public HostObject<IBStream>
{
public:
    tresult PLUGIN_API read(void* buffer, int32 bytes, int32* done) override
    {
        const auto n = static_cast<size_t>(std::clamp<int64>(bytes, 0, static_cast<int64>(data.size()) - at));
        std::memcpy(buffer, data.data() + at, n);
        at += static_cast<int64>(n);
        if (done != nullptr)
            *done = static_cast<int32>(n);
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 bytes, int32* done) override
    {
        if (bytes < 0)
            return kInvalidArgument;
        if (static_cast<size_t>(at) + static_cast<size_t>(bytes) > data.size())
            data.resize(static_cast<size_t>(at) + static_cast<size_t>(bytes));
        std::memcpy(data.data() + at, buffer, static_cast<size_t>(bytes));
        at += bytes;
        if (done != nullptr)
            *done = bytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? at : static_cast<int64>(data.size());
        if (base + pos < 0)
            return kInvalidArgument;
        at = base + pos;
        if (result != nullptr)
            *result = at;
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* pos) override
    {
        if (pos != nullptr)
            *pos = at;
        return kResultOk;
    }

protected:
    const TUID& ownId() const override { return IBStream_iid; }

private:
    std::vector<char> data;
    int64 at = 0;
};

class EventList final : public HostObject<Vst::IEventList>
{
public:
    EventList() { events.reserve(256); }
    int32 PLUGIN_API getEventCount() override { return static_cast<int32>(events.size()); }
    tresult PLUGIN_API getEvent(int32 index, Vst::Event& e) override
    {
        if (index < 0 || index >= getEventCount())
            return kInvalidArgument;
        e = events[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Vst::Event& e) override
    {
        events.push_back(e);
        return kResultOk;
    }
    void clear() { events.clear(); }

protected:
    const TUID& ownId() const override { return Vst::IEventList_iid; }

private:
    std::vector<Vst::Event> events;
};

class ParamValueQueue final : public HostObject<Vst::IParamValueQueue>
{
public:
    explicit ParamValueQueue(Vst::ParamID id) : id(id) { points.reserve(64); }
    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return kInvalidArgument;
        offset = points[static_cast<size_t>(index)].offset;
        value = points[static_cast<size_t>(index)].value;
        return kResultOk;
    }
    // Points come in the order of their offsets; one at the offset of the last replaces it.
    tresult PLUGIN_API addPoint(int32 offset, Vst::ParamValue value, int32& index) override
    {
        if (!points.empty() && offset < points.back().offset)
            return kInvalidArgument;
        if (!points.empty() && offset == points.back().offset)
            points.back().value = value;
        else
            points.push_back({ offset, value });
        index = getPointCount() - 1;
        return kResultOk;
    }

protected:
    const TUID& ownId() const override { return Vst::IParamValueQueue_iid; }

private:
    friend class ParameterChanges;
    struct Point
    {
        int32 offset;
        Vst::ParamValue value;
    };
    Vst::ParamID id;
    std::vector<Point> points;
};

class ParameterChanges final : public HostObject<Vst::IParameterChanges>
{
public:
    int32 PLUGIN_API getParameterCount() override { return used; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && index < used ? &queues[static_cast<size_t>(index)] : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID& id, int32& index) override
    {
        for (index = 0; index < used; ++index)
            if (queues[static_cast<size_t>(index)].id == id)
                return &queues[static_cast<size_t>(index)];
        // Queues are kept and reused (a deque does not move them), so that the plug-in's pointers
        // stay valid within a block.
        if (static_cast<size_t>(used) == queues.size())
            queues.emplace_back(id);
        auto& queue = queues[static_cast<size_t>(used)];
        queue.id = id;
        queue.points.clear();
        index = used++;
        return &queue;
    }
    void add(Vst::ParamID id, int32 offset, Vst::ParamValue value)
    {
        int32 index = 0;
        if (auto* queue = addParameterData(id, index))
            queue->addPoint(offset, value, index);
    }
    void clear() { used = 0; }
    // References the plug-in holds on these changes or any of their queues.
    int held() const
    {
        int n = HostObject::held();
        for (const auto& queue : queues)
            n += queue.held();
        return n;
    }

protected:
    const TUID& ownId() const override { return Vst::IParameterChanges_iid; }

private:
    std::deque<ParamValueQueue> queues;
    int32 used = 0;
};
} // namespace bare_vst3

class BareVst3Host
{
public:
    using ParamID = Steinberg::Vst::ParamID;

    // Loads the bundle's module and makes one instance of its audio component, with its edit
    // controller connected to it; error() says what failed.
    explicit BareVst3Host(const std::string& bundle) { load(bundle); }

    ~BareVst3Host() { shutdown(); }
    BareVst3Host(const BareVst3Host&) = delete;
    BareVst3Host& operator=(const BareVst3Host&) = delete;

    bool ok() const { return problem.empty(); }
    const std::string& error() const { return problem; }

    // The edit controller, for what a host asks of its parameters (infos, texts); null when the
    // instance could not be made.
    Steinberg::Vst::IEditController* editController() const { return controller.get(); }

    // The parameter the plug-in's MIDI mapping gives for a controller (a CC number, or kPitchBend
    // or kAfterTouch) on the first channel; false when it maps none.
    bool controllerParameter(Steinberg::Vst::CtrlNumber controllerNumber, ParamID& id)
    {
        return midiMapping
               && midiMapping->getMidiControllerAssignment(0, 0, controllerNumber, id) == Steinberg::kResultOk;
    }

    // Prepares for 32-bit real-time blocks of at most `maxBlock` frames at `rate`, every audio
    // output and the first event input on, and starts processing.
    bool start(double rate, int maxBlock)
    {
        using namespace Steinberg;
        if (!ok())
            return false;
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, rate };
        if (processor->setupProcessing(setup) != kResultOk)
            return fail("setupProcessing refused");
        outputs.clear();
        for (int32 i = 0; i < component->getBusCount(Vst::kAudio, Vst::kOutput); ++i)
        {
            Vst::BusInfo info {};
            component->getBusInfo(Vst::kAudio, Vst::kOutput, i, info);
            component->activateBus(Vst::kAudio, Vst::kOutput, i, true);
            outputs.push_back(std::max(0, static_cast<int>(info.channelCount)));
        }
        if (outputs.empty() || outputs[0] < 2)
            return fail("the plug-in has no stereo output");
        if (component->getBusCount(Vst::kEvent, Vst::kInput) > 0)
            component->activateBus(Vst::kEvent, Vst::kInput, 0, true);
        int channels = 0;
        for (int n : outputs)
            channels += n;
        scratch.assign(static_cast<size_t>(channels) * static_cast<size_t>(maxBlock), 0.0f);
        channelPointers.assign(static_cast<size_t>(channels), nullptr);
        buses.assign(outputs.size(), Vst::AudioBusBuffers {});
        this->maxBlock = maxBlock;
        this->rate = rate;
        rendered = 0;
        if (component->setActive(true) != kResultOk)
            return fail("setActive refused");
        active = true;
        processor->setProcessing(true);
        processing = true;
        return true;
    }

    // Notes and parameter points for the next block, at offsets into it.
    void noteOn(int offset, int pitch, float velocity)
    {
        Steinberg::Vst::Event e {};
        e.sampleOffset = offset;
        e.type = Steinberg::Vst::Event::kNoteOnEvent;
        e.noteOn = { 0, static_cast<Steinberg::int16>(pitch), 0.0f, velocity, 0, -1 };
        inputEvents.addEvent(e);
    }
    void noteOff(int offset, int pitch)
    {
        Steinberg::Vst::Event e {};
        e.sampleOffset = offset;
        e.type = Steinberg::Vst::Event::kNoteOffEvent;
        e.noteOff = { 0, static_cast<Steinberg::int16>(pitch), 0.0f, -1, 0.0f };
        inputEvents.addEvent(e);
    }
    void parameter(int offset, ParamID id, double value) { inputChanges.add(id, offset, value); }

    // Renders `frames` frames with what was added since the last block; the first output's first
    // two channels go to left and right.
    bool process(int frames, float* left, float* right)
    {
        using namespace Steinberg;
        if (!processing || frames < 1 || frames > maxBlock)
            return false;
        size_t channel = 0;
        for (size_t b = 0; b < buses.size(); ++b)
        {
            buses[b].numChannels = outputs[b];
            buses[b].silenceFlags = 0;
            buses[b].channelBuffers32 = channelPointers.data() + channel;
            for (int c = 0; c < outputs[b]; ++c, ++channel)
                channelPointers[channel] = scratch.data() + channel * static_cast<size_t>(maxBlock);
        }
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = frames;
        data.numOutputs = static_cast<int32>(buses.size());
        data.outputs = buses.data();
        data.inputParameterChanges = &inputChanges;
        data.outputParameterChanges = &outputChanges;
        data.inputEvents = &inputEvents;
        // A stopped transport, as a host sends before its user presses play.
        Vst::ProcessContext context {};
        context.sampleRate = rate;
        context.projectTimeSamples = rendered;
        context.continousTimeSamples = rendered;
        context.state = Vst::ProcessContext::kContTimeValid;
        data.processContext = &context;
        rendered += frames;
        const bool done = processor->process(data) == kResultOk;
        std::memcpy(left, channelPointers[0], sizeof(float) * static_cast<size_t>(frames));
        std::memcpy(right, channelPointers[1], sizeof(float) * static_cast<size_t>(frames));
        inputEvents.clear();
        inputChanges.clear();
        outputChanges.clear();
        return done;
    }

    // Stops, disconnects and lets go of the instance and the module; true when the plug-in gave
    // back every reference to the host's objects that it took.
    bool shutdown()
    {
        if (processing)
            processor->setProcessing(false);
        if (active)
            component->setActive(false);
        processing = active = false;
        if (connected)
        {
            componentPoint->disconnect(controllerPoint.get());
            controllerPoint->disconnect(componentPoint.get());
            connected = false;
        }
        componentPoint.reset();
        controllerPoint.reset();
        midiMapping.reset();
        if (controllerUp)
            controller->terminate();
        if (componentUp)
            component->terminate();
        controllerUp = componentUp = false;
        controller.reset();
        processor.reset();
        component.reset();
        factory.reset();
        if (entered)
        {
            if (auto exit = reinterpret_cast<bool (*)()>(dlsym(module, "ModuleExit")))
                exit();
            entered = false;
        }
        if (module != nullptr)
            dlclose(module);
        module = nullptr;
        return hostApplication.held() == 0 && inputEvents.held() == 0 && inputChanges.held() == 0
               && outputChanges.held() == 0;
    }

private:
    bool load(const std::string& bundle)
    {
        using namespace Steinberg;
        const std::string name = bundle.substr(bundle.find_last_of('/') + 1);
        const std::string library = bundle + "/Contents/x86_64-linux/" + name.substr(0, name.rfind(".vst3")) + ".so";
        module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
            return fail(std::string("dlopen: ") + dlerror());
        using Entry = bool (*)(void*);
        using GetFactory = IPluginFactory*(PLUGIN_API*)();
        auto entry = reinterpret_cast<Entry>(dlsym(module, "ModuleEntry"));
        auto getFactory = reinterpret_cast<GetFactory>(dlsym(module, "GetPluginFactory"));
        if (entry == nullptr || getFactory == nullptr)
            return fail("the module exports no ModuleEntry or GetPluginFactory");
        if (!entry(module))
            return fail("ModuleEntry failed");
        entered = true;
        factory.reset(getFactory());
        if (!factory)
            return fail("the module has no factory");

        for (int32 i = 0; i < factory->countClasses() && !component; ++i)
        {
            PClassInfo info;
            if (factory->getClassInfo(i, &info) != kResultOk || std::strcmp(info.category, kVstAudioEffectClass) != 0)
                continue;
            void* made = nullptr;
            if (factory->createInstance(info.cid, Vst::IComponent_iid, &made) == kResultOk)
                component.reset(static_cast<Vst::IComponent*>(made));
        }
        if (!component)
            return fail("the factory makes no audio component");
        if (component->initialize(&hostApplication) != kResultOk)
            return fail("the component does not initialise");
        componentUp = true;
        processor.reset(bare_vst3::query<Vst::IAudioProcessor>(component.get(), Vst::IAudioProcessor_iid));
        if (!processor)
            return fail("the component is no audio processor");

        TUID controllerId;
        void* made = nullptr;
        if (component->getControllerClassId(controllerId) != kResultOk
            || factory->createInstance(controllerId, Vst::IEditController_iid, &made) != kResultOk)
            return fail("the component's edit controller cannot be made");
        controller.reset(static_cast<Vst::IEditController*>(made));
        if (controller->initialize(&hostApplication) != kResultOk)
            return fail("the edit controller does not initialise");
        controllerUp = true;

        componentPoint.reset(bare_vst3::query<Vst::IConnectionPoint>(component.get(), Vst::IConnectionPoint_iid));
        controllerPoint.reset(bare_vst3::query<Vst::IConnectionPoint>(controller.get(), Vst::IConnectionPoint_iid));
        if (!componentPoint || !controllerPoint)
            return fail("the component or its controller has no connection point");
        componentPoint->connect(controllerPoint.get());
        controllerPoint->connect(componentPoint.get());
        connected = true;
        // The controller starts from the component's state, as hosts hand it over.
        bare_vst3::MemoryStream state;
        if (component->getState(&state) == kResultOk)
        {
            state.seek(0, IBStream::kIBSeekSet, nullptr);
            controller->setComponentState(&state);
        }
        midiMapping.reset(bare_vst3::query<Vst::IMidiMapping>(controller.get(), Vst::IMidiMapping_iid));
        return true;
    }

    bool fail(const std::string& why)
    {
        if (problem.empty())
            problem = why;
        return false;
    }

    // Declared first, so that they outlive every plug-in object that may hold them.
    bare_vst3::HostApplication hostApplication;
    bare_vst3::EventList inputEvents;
    bare_vst3::ParameterChanges inputChanges;
    bare_vst3::ParameterChanges outputChanges;

    void* module = nullptr;
    bool entered = false, componentUp = false, controllerUp = false, connected = false, active = false,
         processing = false;
    bare_vst3::Held<Steinberg::IPluginFactory> factory;
    bare_vst3::Held<Steinberg::Vst::IComponent> component;
    bare_vst3::Held<Steinberg::Vst::IAudioProcessor> processor;
    bare_vst3::Held<Steinberg::Vst::IEditController> controller;
    bare_vst3::Held<Steinberg::Vst::IConnectionPoint> componentPoint, controllerPoint;
    bare_vst3::Held<Steinberg::Vst::IMidiMapping> midiMapping;

    std::vector<int> outputs;
    std::vector<float> scratch;
    std::vector<float*> channelPointers;
    std::vector<Steinberg::Vst::AudioBusBuffers> buses;
    int maxBlock = 0;
    double rate = 0.0;
    Steinberg::int64 rendered = 0;
    std::string problem;
};
} // namespace velmora::test
