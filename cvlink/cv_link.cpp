/*
 * Connects the CV inputs to their sources, keeps those connections in step with the peers in
 * shared memory, and holds the tables of peer types and output sources. attachGraph comes first,
 * as it creates the routings and slots. A routing request waits in a queue until
 * applyPendingRoutingChanges or timerUpdate takes requestLock; it then posts port connections
 * through the graph's ring and stores the atomics that the audio thread reads. timerUpdate also
 * watches the segment and follows peers whose records change kind. During rendering, beginSubBlock
 * and endSubBlock read the inputs and publish the outputs.
 */
#include "cvlink/cv_link.h"

#include "engine/graph.h"
#include "engine/instrument_graph.h"
#include "nodes/accent.h"
#include "nodes/envelopes.h"
#include "nodes/lfo.h"
#include "nodes/noise.h"
#include "nodes/random_cv.h"
#include "platform/clock.h"
#include "platform/number_text.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <optional>
#include <cstdio>
#include <cstring>

namespace velmora
{
namespace
{
// A row's index in kPeerTypes is its type code, so rows cannot be reordered: "KX7S" is 6 and
// "Tyrn" is 9. The position of a name in outputs is the output number that a routing stores, and
// the span refers to static arrays.
struct PeerType
{
    const char* name;
    std::span<const char* const> outputs;
};

constexpr const char* kEnvelopeOut[] = { "Envelope" };
// The order matches the branches of decodeEntry: for type 2, output 0 replays LFO snapshots and
// output 1 writes the single value sent beside them.
constexpr const char* kKX2Outs[] = { "LFO", "Carrier" };
constexpr const char* kLfoOut[] = { "LFO" };
constexpr const char* kKX5Outs[] = { "Seq Phase", "LFO" };
constexpr const char* kKX7Outs[] = { "Envelope", "Osc." };
constexpr const char* kKX9Outs[] = { "Envelope", "Noise" };
// One name per record of a type 9 payload, so output 2, "CV3", is read from the third record. A
// name published by the peer is appended to these for display.
constexpr const char* kVelmoraOuts[] = { "CV1", "CV2", "CV3", "CV4", "CV5", "CV6", "CV7", "CV8" };

// Code 6 is "KX7S": no name maps to a code between "KX5S" and "KX7S".
const PeerType kPeerTypes[] = {
    { "None", {} },          { "KX1S", kEnvelopeOut }, { "KX2S", kKX2Outs },
    { "KX3S", kLfoOut },     { "KX4S", kLfoOut },      { "KX5S", kKX5Outs },
    { "KX7S", kKX7Outs },    { "KX8S", kLfoOut },      { "KX9S", kKX9Outs },
    { "Tyrn", kVelmoraOuts },
};
constexpr int kPeerTypeCount = static_cast<int>(std::size(kPeerTypes));

// The prefix is the stem from which resolveGraph builds node and parameter names; the name is the
// display text.
struct OutputSourceRow
{
    const char* prefix;
    const char* name;
};
// The row index is also the index into sources, and resolveGraph tells the kind of a row from the
// words "Lfo", "ADSR", "ModEnv" or "Random" in its prefix. A new row needs one of them to be
// resolved. Row 0 stands for no source.
constexpr OutputSourceRow kOutputSources[] = {
    { "", "" },
    { "synth1Lfo1", "S1 LFO1" },
    { "synth1Lfo2", "S1 LFO2" },
    { "synth1Lfo3", "S1 LFO3" },
    { "synth1FilterADSR", "S1 Env Filter" },
    { "synth1VolumeADSR", "S1 Env Amp" },
    { "synth1ModEnv", "S1 Env Mod" },
    { "synth1Random1", "S1 Rand1" },
    { "synth1Random2", "S1 Rand2" },
    { "synth2Lfo1", "S2 LFO1" },
    { "synth2Lfo2", "S2 LFO2" },
    { "synth2Lfo3", "S2 LFO3" },
    { "synth2FilterADSR", "S2 Env Filter" },
    { "synth2VolumeADSR", "S2 Env Amp" },
    { "synth2ModEnv", "S2 Env Mod" },
    { "synth2Random1", "S2 Rand1" },
    { "synth2Random2", "S2 Rand2" },
};
constexpr int kOutputSourceCount = static_cast<int>(std::size(kOutputSources)); // with "none"

// Row 0 is left out, so entry k here names row k + 1: the first entry, "S1 LFO1", belongs to
// source 1.
const char* const kOutputSourceNames[] = {
    kOutputSources[1].name,  kOutputSources[2].name,  kOutputSources[3].name,  kOutputSources[4].name,
    kOutputSources[5].name,  kOutputSources[6].name,  kOutputSources[7].name,  kOutputSources[8].name,
    kOutputSources[9].name,  kOutputSources[10].name, kOutputSources[11].name, kOutputSources[12].name,
    kOutputSources[13].name, kOutputSources[14].name, kOutputSources[15].name, kOutputSources[16].name,
};

// Smoother time constants of a routing: per-frame coefficients at the reference rate.
constexpr float kStreamPairTimeConstant = 0.001f;
constexpr float kStreamTimeConstant = 0.1f;
constexpr float kNoiseToneTimeConstant = 0.0005f;
// Used by attachGraph when the timing reports no positive reference rate: four times 44100, or
// 176400 frames per second.
constexpr float kReferenceRate = 4.0f * 44100.0f;

// These sources have no entry in the segment. There is nothing to look up or connect for them,
// because readInputs writes their signal into the port itself.
bool isSpecialSource(int64_t id)
{
    return id == CVLink::kSourceDC || id == CVLink::kSourceSideChainLeft || id == CVLink::kSourceSideChainRight;
}

// A record's published name: 1 to 19 printable characters, or nothing. Peer bytes are shown
// in the panels, so anything that is not printable ASCII becomes '?'.
std::string recordName(SharedEntryRef entry, int output)
{
    char raw[cvwire::recordNameBytes];
    entry.copyPayload(raw, static_cast<size_t>(output) * cvwire::recordSize + cvwire::recordNameOffset, sizeof raw);
    // strnlen stops at the end of the buffer, so a name without a terminator gives a length equal
    // to the buffer size and is rejected together with the empty one.
    const size_t length = strnlen(raw, sizeof raw);
    if (length == 0 || length >= sizeof raw)
        return {};
    std::string text(raw, length);
    // Bytes of 0x80 and above are caught whether char is signed or not: as negative values they
    // fall below 0x20, as positive ones they exceed 0x7E.
    for (char& c : text)
        if (c < 0x20 || c > 0x7E)
            c = '?';
    return text;
}

// Gives null for a null node as well as for one of another class, so callers need a single test on
// the result.
template <typename T>
T* nodeAs(Node* node)
{
    return dynamic_cast<T*>(node);
}

// Plain digits are accumulated as integers, because a double cannot hold every 64-bit value:
// 9007199254740993 would come back as 9007199254740992. Text with a point or an exponent goes
// through the double instead.
int64_t parseStateInteger(const std::string& text, int64_t lo, int64_t hi)
{
    // A stored number is the product's plain decimal form or none: 0, as for no digits.
    const std::optional<double> plain = platform::readPlainDecimal(text);
    if (!plain)
        return 0;
    if (text.find_first_of(".eE") != std::string::npos)
    {
        // The fraction is dropped toward zero, so 12.9 gives 12 and -12.9 gives -12. The limits
        // are compared before the cast because converting a double outside the integer's range is
        // undefined.
        const double whole = std::trunc(*plain);
        return whole <= double(lo) ? lo : (whole >= double(hi) ? hi : static_cast<int64_t>(whole));
    }
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    // Accumulate toward the sign so that the most negative value is reachable; saturate.
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        const int digit = text[i] - '0';
        // The limit is tested before multiplying, so the sum cannot overflow. For 32 bits,
        // 214748364 followed by 7 gives 2147483647, while followed by 8 it exceeds (hi - 8) / 10 =
        // 214748363 and saturates; further digits leave it there.
        if (negative)
            value = value < (lo + digit) / 10 ? lo : value * 10 - digit;
        else
            value = value > (hi - digit) / 10 ? hi : value * 10 + digit;
    }
    return value < lo ? lo : (value > hi ? hi : value);
}
} // namespace

// ------------------------------------------------------------------ tables

int peerTypeFromName(const std::string& name)
{
    // Starts at 1 because 0 is also the answer for an unknown name; "None" and a misspelt code end
    // up the same.
    for (int code = 1; code < kPeerTypeCount; ++code)
        if (name == kPeerTypes[code].name)
            return code;
    return 0;
}

const char* peerTypeName(int code)
{
    // The code may come from another process's entry, so it is checked before it indexes the
    // table.
    return code >= 0 && code < kPeerTypeCount ? kPeerTypes[code].name : "None";
}

std::span<const char* const> peerOutputNames(int code)
{
    return code >= 0 && code < kPeerTypeCount ? kPeerTypes[code].outputs : std::span<const char* const>();
}

const char* outputSourceId(int index)
{
    return index >= 0 && index < kOutputSourceCount ? kOutputSources[index].prefix : "";
}

std::span<const char* const> outputSourceNames() { return kOutputSourceNames; }

int64_t parseStateInt64(const std::string& text) { return parseStateInteger(text, INT64_MIN, INT64_MAX); }

int32_t parseStateInt32(const std::string& text)
{
    return static_cast<int32_t>(parseStateInteger(text, INT32_MIN, INT32_MAX));
}

// ------------------------------------------------------------------ life

CVLink::CVLink(const std::string& pluginCode, const std::string& hostDescription, const std::string& baseName)
{
    // Cleared so that an input set to the side chain reads zeros until a block has been stored
    // here.
    for (int i = 0; i < kSideChainFrames; ++i)
    {
        sideChainLeft[i] = Float4(0.0f);
        sideChainRight[i] = Float4(0.0f);
    }
    // Resolved before the shared memory is created, as the code is passed on to it. A name missing
    // from the table gives type 0.
    typeCode = peerTypeFromName(pluginCode);
    sharedMemory = std::make_unique<ZNSharedMemory>(baseName, hostDescription, typeCode);
}

// The routings are destroyed without a lock that the audio thread would respect, so rendering and
// timer calls must have ended before this runs.
CVLink::~CVLink()
{
    {
        std::lock_guard<std::mutex> lock(requestLock);
        pending.clear();
    }
    outputs.clear();
    inputs.clear();
    sourceTree.children.clear();
    sharedMemory.reset(); // frees the entry; the last user clears and removes the segment
}

// Takes effect once; a null graph or a second call is ignored. Routings and slots are created here
// even if the graph is not ready yet, in which case resolveGraph fills in the chains on a later
// call. The routings keep a pointer to the graph's timing, so the graph must outlive their use.
void CVLink::attachGraph(InstrumentGraph* g)
{
    if (g == nullptr || graph != nullptr)
        return;
    graph = g;
    EngineTiming* timing = &graph->timing;
    const float referenceRate = timing->referenceRate > 0.0f ? timing->referenceRate : kReferenceRate;
    for (int i = 0; i < inputCount; ++i)
    {
        auto r = std::make_unique<CVInputRouting>();
        r->timing = timing;
        // Smoothers and constants are paired by position: A and B glide the two-channel stream, C
        // the single-channel one and D the noise tone.
        ParamSmoother* smoothers[] = { &r->smootherA, &r->smootherB, &r->smootherC, &r->smootherD };
        const float constants[] = { kStreamPairTimeConstant, kStreamPairTimeConstant, kStreamTimeConstant,
                                    kNoiseToneTimeConstant };
        for (int k = 0; k < 4; ++k)
        {
            smoothers[k]->init(timing, 0.0f, constants[k]);
            smoothers[k]->lastRate = referenceRate;
        }
        inputs.push_back(std::move(r));
    }
    for (int i = 0; i < outputCount; ++i)
        outputs.push_back(std::make_unique<CVOutputSlot>());
    resolveGraph();
    listAvailableSources();
}

// May be called repeatedly: it returns until the graph is ready, then builds the chains once and
// the output sources once.
void CVLink::resolveGraph()
{
    if (graph == nullptr || !graph->isReady())
        return;

    if (chains.empty())
    {
        const std::vector<CvBlock*>& blocks = graph->getCvBlocks();
        for (int i = 0; i < inputCount; ++i)
        {
            InputChain c;
            // An input beyond the graph's CV blocks still gets a chain, with null members, so that
            // a chain's index stays equal to its input's index.
            const CvBlock* b = i < static_cast<int>(blocks.size()) ? blocks[static_cast<size_t>(i)] : nullptr;
            if (b != nullptr)
            {
                c.cv = nodeAs<CVNode>(b->cv);
                c.noise = nodeAs<DynamicNoiseNode>(b->noise);
                c.env = nodeAs<EnvFollowerNode>(b->envFollower);
                c.lfo = nodeAs<LFOShapeNode>(b->lfo);
                c.random = nodeAs<RandomCVNode>(b->random);
            }
            // An input without its CV node is skipped; a missing source node only disables
            // the peers that would need it.
            if (c.cv != nullptr)
                c.in = graph->getPort(c.cv->firstPort);
            // The noise output follows the three input ports, 0 to 2, that applyNoiseSnapshot
            // fills.
            if (c.noise != nullptr)
                c.noiseOut = graph->getPort(c.noise->firstPort + 3);
            if (c.env != nullptr)
                c.envOut = graph->getPort(c.env->firstPort + 1);
            if (c.lfo != nullptr)
                c.lfoOut = graph->getPort(c.lfo->firstPort + LFOShapeNode::output);
            if (c.random != nullptr)
                c.randomOut = graph->getPort(c.random->firstPort + RandomCVNode::output);
            chains.push_back(c);
        }
    }

    // Pairs with the release store below: a thread that reads true with acquire also sees the
    // completed sources table.
    if (!sourcesResolved.load(std::memory_order_acquire))
    {
        for (int index = 1; index < kOutputSourceCount; ++index)
        {
            const std::string prefix = kOutputSources[index].prefix;
            SourceNodes& s = sources[static_cast<size_t>(index)];
            if (prefix.find("Lfo") != std::string::npos)
            {
                s.lfo = nodeAs<LFOShapeNode>(graph->findNode(prefix));
                s.wave = graph->getParam(prefix + "Wave");
                s.rate = graph->getParam(prefix + "Rate");
            }
            else if (prefix.find("ADSR") != std::string::npos || prefix.find("ModEnv") != std::string::npos)
            {
                Node* node = graph->findNode(prefix);
                // The same prefix may belong to either envelope class, so both are tried. What is
                // kept is the output port, which looks the same for the two.
                if (auto* adsr = nodeAs<ADSRNode>(node))
                    s.envelope = graph->getPort(adsr->firstPort + ADSRNode::pOut);
                else if (auto* dahdsr = nodeAs<DAHDSRNode>(node))
                    s.envelope = graph->getPort(dahdsr->firstPort + DAHDSRNode::pOut);
            }
            else if (prefix.find("Random") != std::string::npos)
            {
                // The random node's name has "Node" appended, as in "synth1Random1Node", while its
                // parameters build on the bare prefix, as in "synth1Random1Rate".
                s.random = nodeAs<RandomCVNode>(graph->findNode(prefix + "Node"));
                s.rate = graph->getParam(prefix + "Rate");
                s.mode = graph->getParam(prefix + "Mode");
                s.slew = graph->getParam(prefix + "Slew");
                s.sync = graph->getParam(prefix + "Sync");
            }
        }
        sourcesResolved.store(true, std::memory_order_release);
    }
}

// ------------------------------------------------------------------ routing (message side)

void CVLink::requestRoutingChange(int input, int64_t sourceId, int sourceOutput)
{
    // The request is just queued; neither the graph nor the routing changes until the queue is
    // applied.
    std::lock_guard<std::mutex> lock(requestLock);
    pending.push_back({ input, sourceOutput, sourceId });
}

// Applies the queue without waiting for the timer. The work sits in applyPendingLocked because
// timerUpdate already holds requestLock, and a std::mutex must not be locked twice by one thread.
void CVLink::applyPendingRoutingChanges()
{
    std::lock_guard<std::mutex> lock(requestLock);
    applyPendingLocked();
}

std::array<Node*, 4> CVLink::sourceNodesOf(const InputChain& c) const { return { c.noise, c.env, c.lfo, c.random }; }

// Reserves blocks before the input is enabled, so that they are there when equipChain asks for
// them on the audio thread. The needs of all parked nodes in the chain are added up: two nodes
// with four and two parked ports reserve six.
void CVLink::reserveChain(int input)
{
    resolveGraph();
    if (graph == nullptr || input < 0 || input >= static_cast<int>(chains.size()))
        return;
    int ports = 0;
    for (Node* node : sourceNodesOf(chains[static_cast<size_t>(input)]))
        if (node != nullptr && !graph->isNodeEquipped(node))
            ports += graph->parkedPortCount(node);
    graph->reserveParkedBlocks(ports);
}

// Gives spare blocks back when nobody is waiting for them. Queued requests, undelivered
// connections, or an enabled input with a node still unequipped each postpone it to a later tick.
// It reads pending, so the caller must hold requestLock.
void CVLink::releaseSpareBlocks()
{
    if (graph == nullptr || !pending.empty() || graph->getConnectionRing().getFill() != 0)
        return;
    // An enabled input whose chain holds no blocks yet waits for some.
    for (int i = 0; i < static_cast<int>(chains.size()) && i < static_cast<int>(inputs.size()); ++i)
        if (inputs[static_cast<size_t>(i)]->enabled.load())
            for (Node* node : sourceNodesOf(chains[static_cast<size_t>(i)]))
                if (node != nullptr && !graph->isNodeEquipped(node))
                    return;
    graph->releaseSpareParkedBlocks();
}

// Called from readInputs on each sub-block, so it acts just on nodes whose state differs from what
// is wanted. A node that could not be equipped stays parked and is tried again on the next
// sub-block.
void CVLink::equipChain(const InputChain& c, bool enabled)
{
    const std::array<Node*, 4> nodes = sourceNodesOf(c);
    if (enabled)
    {
        for (Node* node : nodes)
            if (node != nullptr && node->portsParked != 0)
                graph->equipNode(node);
        return;
    }
    // Off: given back once the disconnections have reached the graph and nothing reads them.
    for (Node* node : nodes)
        if (node != nullptr && node->portsParked == 0 && !graph->isParkedNodeRead(node))
            graph->unequipNode(node);
}

// The caller holds requestLock. Requests are applied in the order they came, so the last one for
// an input decides its source.
void CVLink::applyPendingLocked()
{
    while (!pending.empty())
    {
        // Copied rather than referenced, because pop_front destroys the element.
        const CVRoutingRequest request = pending.front();
        pending.pop_front();
        // Panels pass their rows' indices; anything else is dropped rather than indexed.
        if (request.input < 0 || request.input >= static_cast<int>(inputs.size()))
            continue;
        // Blocks are reserved ahead of the rerouting and of the enabled flag, which lets the audio
        // thread equip the chain. An id of zero switches the input off and needs no blocks.
        if (request.sourceId > 0)
            reserveChain(request.input);
        reroute(request.input, request.sourceId, request.sourceOutput);
        CVInputRouting& r = *inputs[static_cast<size_t>(request.input)];
        r.sourceId.exchange(request.sourceId);
        r.sourceOutput.exchange(request.sourceOutput);
        r.enabled.exchange(request.sourceId > 0);
    }
}

// Expects a valid input index. The source is recorded after the ring has accepted the connection,
// so connectedSource tells callers whether the request was posted.
void CVLink::connectSource(int input, Port* source)
{
    const InputChain& c = chains[static_cast<size_t>(input)];
    CVInputRouting& r = *inputs[static_cast<size_t>(input)];
    if (source == nullptr || c.in == nullptr)
        return;
    disconnectSources(input); // the port keeps one source from the link, never two
    if (graph->postConnection(connectionKindConnect, c.in, source))
        r.connectedSource = source;
    else
        std::printf("CV link: connection ring full, input %d not connected.\n", input + 1);
}

// Works from the tracked source, so a second call in a row posts nothing.
void CVLink::disconnectSources(int input)
{
    const InputChain& c = chains[static_cast<size_t>(input)];
    CVInputRouting& r = *inputs[static_cast<size_t>(input)];
    // Only the link connects to a CV input's port, so its one tracked source is all there is.
    if (r.connectedSource != nullptr && c.in != nullptr)
    {
        if (!graph->postConnection(connectionKindDisconnect, c.in, r.connectedSource))
            std::printf("CV link: connection ring full, input %d not disconnected.\n", input + 1);
    }
    r.connectedSource = nullptr;
}

// Drops the old connection, then connects a source node if the peer's type and output need one.
// Streams and constants get none, because the reader writes them into the port: type 2 uses the
// LFO node for output 0 and no node for output 1.
void CVLink::reroute(int input, int64_t sourceId, int sourceOutput)
{
    resolveGraph();
    if (input < 0 || input >= static_cast<int>(chains.size()) || chains[static_cast<size_t>(input)].in == nullptr)
        return;
    const InputChain& c = chains[static_cast<size_t>(input)];
    CVInputRouting& r = *inputs[static_cast<size_t>(input)];
    disconnectSources(input);
    // Both flags must match the connection just dropped; otherwise timerUpdate would take the new
    // peer as already connected.
    r.randomConnected = false;
    r.lfoConnected = false;
    if (isSpecialSource(sourceId))
        return;
    // A state may be restored on a host's thread: the view stays while this looks at it.
    const ZNSharedMemory::Access access(*sharedMemory);
    const SharedEntryRef entry = access.linked() ? sharedMemory->findEntry(sourceId) : SharedEntryRef();
    if (!entry)
        return;

    Port* source = nullptr;
    bool follower = false;
    // Here the type and output alone decide the node. For type 9 the kind is in the record's flags
    // and may change while the input stays routed, so the decision is repeated on the timer.
    switch (entry.typeCode())
    {
    case 1: follower = true; break;
    case 2: source = sourceOutput == 0 ? c.lfoOut : nullptr; break;
    case 3:
    case 4:
    case 5:
    case 7: source = c.lfoOut; break;
    case 6: follower = sourceOutput == 0; break;
    case 8:
        follower = sourceOutput == 0;
        source = sourceOutput == 1 ? c.noiseOut : nullptr;
        break;
    default: break; // type 9 is connected by timerUpdate
    }
    if (follower && c.env != nullptr)
    {
        // The audio thread hands the flag to the node before its next render.
        r.followerRemote.store(true);
        source = c.envOut;
    }
    if (source != nullptr)
        connectSource(input, source);
}

void CVLink::keepSegment()
{
    // Another process may shrink, grow, remove or replace the segment at any time: let it go
    // then, and join a fresh one as soon as that can be done.
    const double now = platform::monotonicSeconds();
    // The check by name runs at most once per nameCheckSeconds, while the check without it runs on
    // each call. The clock is monotonic, so setting the system time does not disturb the interval.
    const bool byName = now - lastNameCheck >= nameCheckSeconds;
    if (byName)
        lastNameCheck = now;
    sharedMemory->checkSegment(byName);
    const std::lock_guard<std::recursive_mutex> lock(stateLock);
    if (sharedMemory->rejoin())
        applyHeldState();
}

// Periodic upkeep: renews the segment, applies queued requests, then makes each enabled input's
// connection match the kind of type 9 record it points at. Such a record needs the LFO node, the
// random node or no node at all.
void CVLink::timerUpdate()
{
    // Done before requestLock is taken, so this function does not acquire stateLock while holding
    // it.
    keepSegment();
    std::lock_guard<std::mutex> lock(requestLock);
    applyPendingLocked();
    resolveGraph();
    const ZNSharedMemory::Access access(*sharedMemory);
    for (int i = 0; i < static_cast<int>(chains.size()) && i < static_cast<int>(inputs.size()); ++i)
    {
        const InputChain& c = chains[static_cast<size_t>(i)];
        CVInputRouting& r = *inputs[static_cast<size_t>(i)];
        if (c.in == nullptr || !r.enabled.load())
            continue;

        const int64_t id = r.sourceId.load();
        const bool peer = !isSpecialSource(id) && access.linked();
        const SharedEntryRef entry = peer ? sharedMemory->findEntry(id) : SharedEntryRef();
        // Left at zero when the peer is gone, is of another type or has no such output, which
        // leads to the disconnecting branch below.
        uint8_t flags[3] = { 0, 0, 0 };
        bool typeNine = false;
        if (entry && entry.typeCode() == kVelmoraPeerType)
        {
            typeNine = true;
            const int out = r.sourceOutput.load();
            // Three consecutive flag bytes are copied, of which the first marks an LFO and the
            // third a random source. If both are set, the LFO wins.
            if (out >= 0 && out < cvwire::recordCount)
                entry.copyPayload(flags, static_cast<size_t>(out) * cvwire::recordSize + cvwire::recordLfoFlag, 3);
        }
        const bool lfoKind = flags[0] != 0;
        const bool randomKind = !lfoKind && flags[2] != 0;

        if (typeNine && lfoKind)
        {
            if (r.randomConnected)
            {
                disconnectSources(i);
                r.randomConnected = false;
                r.lfoConnected = false;
            }
            if (!r.lfoConnected && c.lfoOut != nullptr)
            {
                connectSource(i, c.lfoOut);
                // Set from the tracked source instead of simply to true: if the ring was full, the
                // flag stays false and the next tick tries again.
                r.lfoConnected = r.connectedSource == c.lfoOut;
            }
        }
        else if (typeNine && randomKind)
        {
            // The record has changed from LFO to random, so the old node is disconnected before
            // the new one is considered. The branch above does the same in the other direction.
            if (r.lfoConnected)
            {
                disconnectSources(i);
                r.randomConnected = false;
                r.lfoConnected = false;
            }
            if (!r.randomConnected && c.randomOut != nullptr)
            {
                connectSource(i, c.randomOut);
                r.randomConnected = r.connectedSource == c.randomOut;
            }
        }
        else if (r.lfoConnected || r.randomConnected)
        {
            // Envelope records, empty ones, other peers, gone peers: the reader writes the port.
            disconnectSources(i);
            r.randomConnected = false;
            r.lfoConnected = false;
        }
    }
    // Comes last, while requestLock is still held, so it sees the queue emptied and the
    // connections posted by this pass.
    releaseSpareBlocks();
}

// ------------------------------------------------------------------ sources and names

const CVSourceTree& CVLink::listAvailableSources()
{
    // A segment let go offers nobody any more.
    if (sharedMemory->isDropped())
        sourceTree.children.clear();
    const ZNSharedMemory::Access access(*sharedMemory);
    // Without a view of the segment the previous list is returned as it stands; it was emptied
    // above if the segment has been dropped. The returned tree is a member that the next call
    // rewrites.
    if (!access.linked())
        return sourceTree;
    const int64_t now = cvsegment::nowMillis();
    const int64_t self = sharedMemory->getInstanceId();
    sourceTree.children.clear();
    for (int index = 0; index < cvsegment::entryCount; ++index)
    {
        const SharedEntryRef entry = sharedMemory->entryAt(index);
        const int64_t owner = entry.ownerId();
        // Skips slots without an owner and entries that have gone stale. This instance's own entry
        // is not skipped but marked with isThis.
        if (owner <= 0 || ZNSharedMemory::isEntryStale(entry, now))
            continue;
        const int type = entry.typeCode();
        CVSourceEntry child;
        child.type = peerTypeName(type);
        child.uniqueId = owner;
        child.slot = index;
        child.isThis = owner == self;
        const std::span<const char* const> names = peerOutputNames(type);
        for (size_t j = 0; j < names.size(); ++j)
        {
            std::string text = names[j];
            if (type == kVelmoraPeerType)
            {
                // A published name is added to the fixed one: "Wobble" on the third record is
                // listed as "CV3: Wobble", and a record without a name stays "CV3".
                const std::string published = recordName(entry, static_cast<int>(j));
                if (!published.empty())
                    text += ": " + published;
            }
            child.outputs.push_back({ text, static_cast<int>(j) });
        }
        sourceTree.children.push_back(std::move(child));
    }
    return sourceTree;
}

// Looks the peer up at the time of the call, so a routing whose peer has left reads "None"
// although its id is kept.
std::string CVLink::getInputSourceName(int input)
{
    const CVInputRouting* r = getInputRouting(input);
    if (r == nullptr)
        return "None";
    const int64_t id = r->sourceId.load();
    if (id == kSourceDC)
        return "DC";
    if (id == kSourceSideChainLeft)
        return "Side Chain Left";
    if (id == kSourceSideChainRight)
        return "Side Chain Right";
    const ZNSharedMemory::Access access(*sharedMemory);
    const SharedEntryRef entry = access.linked() ? sharedMemory->findEntry(id) : SharedEntryRef();
    if (!entry)
        return "None";
    const int type = entry.typeCode();
    const int out = r->sourceOutput.load();
    const std::span<const char* const> names = peerOutputNames(type);
    // An output number the type does not have gives an empty name instead of reading past the
    // table.
    const std::string outputName = out >= 0 && out < static_cast<int>(names.size()) ? names[static_cast<size_t>(out)] : "";
    if (type == kVelmoraPeerType)
    {
        std::string text = outputName;
        if (out >= 0 && out < cvwire::recordCount)
        {
            const std::string published = recordName(entry, out);
            if (!published.empty())
                text += ": " + published;
        }
        return text;
    }
    // Other peers are shown with their type in front, such as "KX2S Carrier", while type 9 outputs
    // above appear without it.
    return std::string(peerTypeName(type)) + " " + outputName;
}

// ------------------------------------------------------------------ accessors

CVInputRouting* CVLink::getInputRouting(int input)
{
    // Gives null for an index out of range and also before attachGraph has created the routings,
    // so callers must test the result.
    return input >= 0 && input < static_cast<int>(inputs.size()) ? inputs[static_cast<size_t>(input)].get() : nullptr;
}

CVOutputSlot* CVLink::getOutputSlot(int output)
{
    return output >= 0 && output < static_cast<int>(outputs.size()) ? outputs[static_cast<size_t>(output)].get()
                                                                     : nullptr;
}

bool CVLink::isCvInputEnabled(int input) const
{
    return input >= 0 && input < static_cast<int>(inputs.size()) && inputs[static_cast<size_t>(input)]->enabled.load();
}

int CVLink::getInputMode(int input) const
{
    // An input that does not exist reports mode 1, for which the reader does not centre the side
    // chain.
    return input >= 0 && input < static_cast<int>(inputs.size()) ? inputs[static_cast<size_t>(input)]->mode.load() : 1;
}

void CVLink::setInputMode(int input, int mode)
{
    if (CVInputRouting* r = getInputRouting(input))
        r->mode.exchange(mode);
}

void CVLink::setOutputSource(int output, int source)
{
    if (CVOutputSlot* s = getOutputSlot(output))
    {
        s->source.exchange(source);
        // The flag follows from the source number: 0, the empty table row, switches the output
        // off.
        s->enabled.exchange(source > 0);
    }
}

// ------------------------------------------------------------------ sub-blocks

void CVLink::beginSubBlock(int subBlockIndex)
{
    // Has to run before endSubBlock for the same index, because readInputs records the frame count
    // that the publisher uses.
    readInputs(subBlockIndex);
    publishOutputNames();
}

void CVLink::endSubBlock(int subBlockIndex)
{
    // Outputs are published if this instance's own entry is of type 9; with another type the call
    // does nothing.
    if (sharedMemory->getLocalEntry().typeCode == kVelmoraPeerType)
        publishOutputs(subBlockIndex);
}
} // namespace velmora
