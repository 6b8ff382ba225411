// Per-block cost of the effect, mixing and routing nodes, one control block of 512 oversampled
// frames (128 host frames at 44.1 kHz) per iteration, and of the delay and chorus while the graph
// is suspended (a preset change) or hears silence, when they process silence from an empty line.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "nodes/channeler.h"
#include "nodes/chorus.h"
#include "nodes/delay.h"
#include "nodes/ensemble.h"
#include "nodes/recorder.h"
#include "nodes/trunk.h"
#include "support/block_driver.h"
#include "support/test_graph.h"

using namespace velmora;
using namespace velmora::test;

namespace
{
// A graph with one source of `inputs` outputs feeding the node's first `inputs` ports.
struct Bench
{
    // The source's outputs take ports 0 to inputs - 1 and the node's ports follow them, so make()
    // receives inputs as the node's first port. For the delay, 7 inputs and 8 node ports give 15
    // ports: the source has 0 to 6, the node 7 to 14, and output 4 feeds port 11.
    Bench(int inputs, const std::function<Node*(Graph&, int firstPort)>& make, int nodePorts)
        : g({ .nodeIndexMax = 2, .portIndexMax = inputs + nodePorts })
    {
        // The lambda refers to this object and to the constructor's arguments, so it may run only
        // before the constructor returns. It sets src and node, which are null until then.
        g.build = [&](TestGraph& t) {
            src = t.add("src", new SourceNode(&t, 0, inputs, 0.0f));
            node = t.add("node", make(t, inputs));
            for (int p = 0; p < inputs; ++p)
                t.getPort(inputs + p)->connect(src->out(p));
        };
        g.start();
        driver = std::make_unique<BlockDriver>(g, 44100.0, 128);
    }
    // Must be called before run(): it renders one block from gen into the source's buffers, and
    // run() then times the node on that same block over and over. A node setting that should also
    // hold for this first block has to be made before the call.
    void setInputs(std::function<Float4(int, int64_t)> gen)
    {
        src->setGenerator(std::move(gen));
        driver->render(128, 128);  // fills the source buffers
        // The driver leaves the timing at the empty remainder of its host block.
        g.timing.hostBlockSize = 128;
        // Set together with the host block size before update(), so that run() finds a full block
        // in blockFrames again.
        g.timing.rateChanged = 1;
        g.timing.update();
    }
    // Calls the node directly and not through the driver, so the source's work stays out of the
    // time. The node's state carries over from one iteration to the next.
    void run(benchmark::State& state)
    {
        // A feedback tail that decays towards zero would reach denormal numbers, which many
        // processors handle much more slowly, and the time would then depend on how long the loop
        // had run.
        ScopedFlushDenormals ftz;
        for (auto _ : state)
        {
            node->process();
            benchmark::ClobberMemory();
        }
        const double frames = double(g.timing.blockFrames);
        state.SetItemsProcessed(int64_t(state.iterations() * frames));
        // kIsRate divides the frame count by the elapsed seconds and kInvert turns that into
        // seconds per frame: 1000 blocks of 512 frames in 1.024 ms give 2e-9, or 2 ns.
        state.counters["ns/frame"] = benchmark::Counter(double(state.iterations()) * frames,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    TestGraph g;
    SourceNode* src = nullptr;
    Node* node = nullptr;
    // Declared after g, so it is destroyed before the graph it was built on.
    std::unique_ptr<BlockDriver> driver;
};

// Depends on the frame number alone. Lanes 2 and 3 are constant but not zero, so no frame is
// silent in all four lanes: frame 0 is (0, 0.3, 0.1, -0.1).
Float4 audio(int64_t f) { return Float4(0.3f * std::sin(0.01f * float(f)), 0.3f * std::cos(0.013f * float(f)), 0.1f, -0.1f); }

void BM_Delay(benchmark::State& state)
{
    Bench b(7, [](Graph& g, int first) { return new DelayNode(&g, first); }, 8);
    static_cast<DelayNode*>(b.node)->setKernelFlag();
    static_cast<DelayNode*>(b.node)->setStereo(state.range(0) != 0);
    // lanes: 4, or 2 as the instrument stores them.
    static_cast<DelayNode*>(b.node)->kernel.setStoredLanes(int(state.range(1)));
    // in, clocksync, time, len, fed, hpfreq, mix
    const float values[7] = { 0.0f, 0.0f, 0.3f, 0.0f, 0.6f, 0.2f, 0.5f };
    // Port 0 gets the moving signal, so values[0] is not read. The generator refers to the local
    // array, so it must not be called once this function has returned.
    b.setInputs([&](int p, int64_t f) { return p == 0 ? audio(f) : Float4(values[p]); });
    b.run(state);
}
BENCHMARK(BM_Delay)->ArgNames({ "stereo", "lanes" })->ArgsProduct({ { 0, 1 }, { 4, 2 } });

// As the instrument plays it: the kernel alone, its controls steady parameters (one value for
// the block) and "len" unconnected, so the controls settle for the block.
void BM_DelaySteadyControls(benchmark::State& state)
{
    Bench b(7, [](Graph& g, int first) { return new DelayNode(&g, first); }, 8);
    auto* delay = static_cast<DelayNode*>(b.node);
    delay->setKernelFlag();
    delay->kernel.setStoredLanes(int(state.range(0)));
    // The generator ignores the port number, but just output 0 is read below; the controls come
    // from the constants that follow.
    b.setInputs([](int, int64_t f) { return audio(f); });
    const Float4 time(0.3f), fed(0.6f), hpFreq(0.2f), mix(0.5f);
    // Value-initialised, so the inputs not assigned below, such as "len", stay empty. The controls
    // point at single local values, not at block buffers like in.in, and those values must outlive
    // the loop.
    DelayKernel::Inputs in {};
    in.in = b.src->out(0)->buffer;
    in.time = { &time, 0 };
    in.fed = { &fed, 0 };
    in.hpFreq = { &hpFreq, 0 };
    in.mix = { &mix, 0 };
    // Sized for the largest block, so it holds whatever blockFrames says.
    std::vector<Float4> out(maxBlockFrames);
    const int frames = b.g.timing.blockFrames;
    ScopedFlushDenormals ftz;
    for (auto _ : state)
    {
        delay->kernel.process(in, out.data(), frames);
        benchmark::ClobberMemory();
    }
    state.counters["ns/frame"] = benchmark::Counter(double(state.iterations()) * frames,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DelaySteadyControls)->Arg(4)->Arg(2)->ArgName("lanes");

void BM_DelaySuspended(benchmark::State& state)
{
    Bench b(7, [](Graph& g, int first) { return new DelayNode(&g, first); }, 8);
    b.setInputs([](int p, int64_t f) { return p == 0 ? audio(f) : Float4(p == 4 ? 0.6f : 0.3f); });
    // Suspended after setInputs(), so the first block has already put sound through the node when
    // the timed blocks begin. The source's buffers still hold that sound while the graph is
    // suspended.
    b.g.setSuspended(true);
    b.run(state);
}
BENCHMARK(BM_DelaySuspended);

// For scale: clearing the whole line, as a suspended block would if it cleared every time.
void BM_DelayLineFullClear(benchmark::State& state)
{
    auto line = std::make_unique<Float4[]>(DelayKernel::lineFrames);
    for (auto _ : state)
    {
        // The cast to void* states that clearing a class type byte by byte is meant, which some
        // compilers otherwise warn about.
        std::memset(static_cast<void*>(line.get()), 0, sizeof(Float4) * DelayKernel::lineFrames);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof(Float4)) * DelayKernel::lineFrames);
}
BENCHMARK(BM_DelayLineFullClear);

// Silence into an empty line, with the short path (1) and without it (0).
void BM_DelaySilentInput(benchmark::State& state)
{
    Bench b(7, [](Graph& g, int first) { return new DelayNode(&g, first); }, 8);
    auto* delay = static_cast<DelayNode*>(b.node);
    delay->setKernelFlag();
    // Chosen before setInputs(), so the first block already takes the same path as the timed ones.
    delay->kernel.zeroSkip = state.range(0) != 0;
    const float values[7] = { 0.0f, 0.0f, 0.3f, 0.0f, 0.6f, 0.2f, 0.5f };
    b.setInputs([&](int p, int64_t) { return Float4(values[p]); });
    b.run(state);
}
BENCHMARK(BM_DelaySilentInput)->Arg(0)->Arg(1)->ArgName("skip");

void BM_ChorusSilentInput(benchmark::State& state)
{
    Bench b(7, [](Graph& g, int first) { return new ChorusNode(&g, first); }, 8);
    // Set before the first block, as for the delay; values[0] is zero, so the signal input is
    // silent in each frame.
    static_cast<ChorusNode*>(b.node)->kernel.zeroSkip = state.range(0) != 0;
    const float values[7] = { 0.0f, 0.5f, 0.7f, 0.0f, 0.0f, 0.1f, 0.5f };
    b.setInputs([&](int p, int64_t) { return Float4(values[p]); });
    b.run(state);
}
BENCHMARK(BM_ChorusSilentInput)->Arg(0)->Arg(1)->ArgName("skip");

void BM_Chorus(benchmark::State& state)
{
    Bench b(7, [](Graph& g, int first) { return new ChorusNode(&g, first); }, 8);
    static_cast<ChorusNode*>(b.node)->setExpand(state.range(0) != 0);
    // in, rate, depth, rateCv, sync, hpfreq, mix
    const float values[7] = { 0.0f, 0.5f, 0.7f, 0.0f, 0.0f, 0.1f, 0.5f };
    b.setInputs([&](int p, int64_t f) { return p == 0 ? audio(f) : Float4(values[p]); });
    b.run(state);
}
BENCHMARK(BM_Chorus)->Arg(0)->Arg(1)->ArgName("expand");

void BM_ChorusSuspended(benchmark::State& state)
{
    Bench b(7, [](Graph& g, int first) { return new ChorusNode(&g, first); }, 8);
    b.setInputs([](int p, int64_t f) { return p == 0 ? audio(f) : Float4(0.5f); });
    // As with the delay, the chorus has processed one block of sound before it is suspended.
    b.g.setSuspended(true);
    b.run(state);
}
BENCHMARK(BM_ChorusSuspended);

void BM_Trunk(benchmark::State& state)
{
    Bench b(3, [](Graph& g, int first) { return new TrunkNode(&g, first); }, 4);
    b.g.setMonoPoly(state.range(0) != 0);
    // The two signal inputs are one frame apart, audio(f) and audio(f + 1), so they are not copies
    // of each other.
    b.setInputs([](int p, int64_t f) { return p == 2 ? Float4(0.8f) : audio(f + p); });
    b.run(state);
}
BENCHMARK(BM_Trunk)->Arg(0)->Arg(1)->ArgName("poly");

void BM_PanSpread(benchmark::State& state)
{
    Bench b(3, [](Graph& g, int first) { return new PanSpreadNode(&g, "spread", first); }, 4);
    // Switched off before setInputs(), so it holds for the first block as well as for the timed
    // ones.
    b.g.phaseTracking = 0;
    b.setInputs([](int p, int64_t f) { return p == 2 ? Float4(0.7f) : audio(f + p); });
    b.run(state);
}
BENCHMARK(BM_PanSpread);

void BM_Channeler(benchmark::State& state)
{
    Bench b(1, [&](Graph& g, int first) { return new ChannelerNode(&g, "ch", first, int(state.range(0))); }, 2);
    b.g.phaseTracking = 0;
    b.setInputs([](int, int64_t f) { return audio(f); });
    b.run(state);
}
BENCHMARK(BM_Channeler)->Arg(5)->Arg(9)->ArgName("mode");

void BM_Mapper(benchmark::State& state)
{
    const std::vector<Float4> table { Float4(1.0f), Float4(4.0f), Float4(5.0f) };
    Bench b(1, [&](Graph& g, int first) { return new MapperNode(&g, "map", first, table); }, 2);
    // The input runs 0, 1, 2, 0, 1, 2, as many values as the table has entries. No two
    // neighbouring frames are equal, so a result kept from the frame before would not fit the next
    // one.
    b.setInputs([](int, int64_t f) { return Float4(float(f % 3)); });
    b.run(state);
}
BENCHMARK(BM_Mapper);

class BenchRecorder : public RecorderNode
{
public:
    using RecorderNode::RecorderNode;
    // Does nothing, so a command sent to this recorder has no effect on the run.
    void recorderCommand(int, int) override {}
};

// Has its own loop instead of Bench::run(), because the file transfers have to be flushed after
// each block and the recording restarted now and then. Both are part of the measured time.
void BM_RecorderRecording(benchmark::State& state)
{
    Bench b(2, [](Graph& g, int first) { return new BenchRecorder(&g, "rec", first); }, 3);
    b.setInputs([](int p, int64_t f) { return p == 0 ? audio(f) : Float4(0.0f); });
    auto* rec = static_cast<BenchRecorder*>(b.node);
    rec->flushFileTransfers();
    rec->startRecording(0);
    ScopedFlushDenormals ftz;
    for (auto _ : state)
    {
        rec->process();
        rec->flushFileTransfers();
        // The library picks the number of iterations, so a long run could reach the limit without
        // this restart, which comes once the position passes 1,764,000.
        if (rec->getPosition() > 40 * 44100)  // stay below the five-minute limit
            rec->startRecording(0);
        benchmark::ClobberMemory();
    }
    // Counts host frames, while Bench::run() counts oversampled ones, so the two item rates do not
    // compare directly.
    state.SetItemsProcessed(int64_t(state.iterations() * b.g.timing.hostFrames));
}
BENCHMARK(BM_RecorderRecording);

void BM_EnsembleFrame(benchmark::State& state)
{
    EnsembleSettings settings;
    EnsembleModel model;
    model.build(settings, 44100.0f);
    model.update(settings);
    float x = 0.0f;
    for (auto _ : state)
    {
        // The input moves on each call, so the model is not fed a constant. The sine and cosine
        // are computed inside the loop and are part of the time.
        x += 0.01f;
        const auto y = model.processFrame(std::sin(x), std::cos(x));
        benchmark::DoNotOptimize(y);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_EnsembleFrame);

// The ensemble's block path: both sides of a block of 512 frames.
void BM_EnsembleBlock(benchmark::State& state)
{
    EnsembleSettings settings;
    EnsembleModel model;
    model.build(settings, 48000.0f);
    model.update(settings);
    std::vector<Float4> in(512), wet(512);
    for (int i = 0; i < 512; ++i)
        in[size_t(i)] = audio(i);
    ScopedFlushDenormals ftz;
    for (auto _ : state)
    {
        // The same 512 input frames are replayed each time, while the model's state runs on.
        model.processBlock(in.data(), wet.data(), 512);
        benchmark::ClobberMemory();
    }
    state.counters["ns/frame"] = benchmark::Counter(double(state.iterations()) * 512,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EnsembleBlock);
} // namespace

BENCHMARK_MAIN();
