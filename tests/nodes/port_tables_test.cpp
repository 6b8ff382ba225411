// Each node's port table against its port enum. countPorts already refuses a table whose rows
// leave the enum's order; here the table must also reach the enum's last port, so that a port
// added to the enum without a row (or a row without an enumerator) does not build.

#include "nodes/accent.h"
#include "nodes/attenuators.h"
#include "nodes/channeler.h"
#include "nodes/chorus.h"
#include "nodes/click_track.h"
#include "nodes/compressor.h"
#include "nodes/delay.h"
#include "nodes/downsample.h"
#include "nodes/envelopes.h"
#include "nodes/ladder.h"
#include "nodes/lfo.h"
#include "nodes/noise.h"
#include "nodes/oscillators.h"
#include "nodes/oscillators_extra.h"
#include "nodes/random_cv.h"
#include "nodes/recorder.h"
#include "nodes/relay.h"
#include "nodes/saturation.h"
#include "nodes/svf.h"
#include "nodes/trunk.h"
#include "nodes/vca.h"

#include <iterator>

namespace velmora
{
namespace
{
// The table lists every port of the enum: its size is the last enumerator + 1 (SynthNode's own
// header ties its table to the count its enum ends with).
template <typename N>
constexpr bool tableEndsAt(int lastOffset)
{
    return static_cast<int>(std::size(N::portTable)) == lastOffset + 1;
}

static_assert(tableEndsAt<AccentNode>(AccentNode::in));
static_assert(tableEndsAt<EnvFollowerNode>(EnvFollowerNode::out));
static_assert(tableEndsAt<AttenuatorNode>(AttenuatorNode::out2));
static_assert(tableEndsAt<PassthroughNode>(PassthroughNode::output));
static_assert(tableEndsAt<MapperNode>(MapperNode::portOut));
static_assert(tableEndsAt<ChannelerNode>(ChannelerNode::portOut));
static_assert(tableEndsAt<ChorusNode>(ChorusNode::portOut));
static_assert(tableEndsAt<ClickTrackNode>(ClickTrackNode::out));
static_assert(tableEndsAt<CompressorNode>(CompressorNode::out1));
static_assert(tableEndsAt<DelayNode>(DelayNode::portOut));
static_assert(tableEndsAt<DownSampleNode>(DownSampleNode::out));
static_assert(tableEndsAt<ADSRNode>(ADSRNode::gateOut));
static_assert(tableEndsAt<DAHDSRNode>(DAHDSRNode::gateOut));
static_assert(tableEndsAt<VCFDualNode>(VCFDualNode::out2));
static_assert(tableEndsAt<LFOShapeNode>(LFOShapeNode::output));
static_assert(tableEndsAt<DynamicNoiseNode>(DynamicNoiseNode::output));
static_assert(tableEndsAt<CVNode>(CVNode::out));
static_assert(tableEndsAt<VCODualNode>(VCODualNode::out));
static_assert(tableEndsAt<VCO4Node>(VCO4Node::out));
static_assert(tableEndsAt<RangeVCONode>(RangeVCONode::out));
static_assert(tableEndsAt<TwinOutVCONode>(TwinOutVCONode::outInverted));
static_assert(tableEndsAt<QuadOutVCONode>(QuadOutVCONode::modB));
static_assert(tableEndsAt<SelectVCONode>(SelectVCONode::gate));
static_assert(tableEndsAt<PitchSumNode>(PitchSumNode::out));
static_assert(tableEndsAt<RandomCVNode>(RandomCVNode::output));
static_assert(tableEndsAt<RecorderNode>(RecorderNode::portOut));
static_assert(tableEndsAt<RelayNode>(RelayNode::output));
static_assert(tableEndsAt<SaturationNode>(SaturationNode::out));
static_assert(tableEndsAt<KSystemNode>(KSystemNode::out));
static_assert(tableEndsAt<SVFNode>(SVFNode::out));
static_assert(tableEndsAt<CrossoverNode>(CrossoverNode::hiOutput));
static_assert(tableEndsAt<TrunkNode>(TrunkNode::portOut));
static_assert(tableEndsAt<PanSpreadNode>(PanSpreadNode::portOut));
static_assert(tableEndsAt<VCANode>(VCANode::outPos));
static_assert(tableEndsAt<StereoDownMixerNode>(StereoDownMixerNode::out1));
} // namespace
} // namespace velmora
