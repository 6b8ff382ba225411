/*
 * Builds the part of a signal path that keyboard instruments share and answers their mode
 * questions. The concrete graph calls addInstrumentParams, addOutputNodes and
 * createDescriptorParams in that order; nodes come from virtual factories that may return null,
 * and an empty slot simply stays null. The toggle setters and getters work on the Param pointers
 * stored while building, so a parameter that was not registered reads as off.
 */
#include "engine/instrument_graph.h"


namespace velmora
{
InstrumentGraph::InstrumentGraph() : arpParameters(std::make_unique<InstrumentArpParameters>()) {}

InstrumentGraph::~InstrumentGraph()
{
    // arpParameters and descriptors own their objects; cvBlocks and descriptorParams hold raw
    // pointers, so clearing them deletes nothing.
    arpParameters.reset();
    cvBlocks.clear();
    descriptorParams.clear();
    descriptors.clear();
}

// ---------------------------------------------------------------- building

void InstrumentGraph::addInstrumentParams()
{
    // Must follow kStandardParams row for row, which is not the declaration order of the members:
    // the third row is glideOnLegatoParam, the fourth legatoAuxParam. The assertion below compares
    // only the counts.
    Param** const members[] = { &monoPolyParam, &legatoParam,     &glideOnLegatoParam,
                                &legatoAuxParam, &pitchWheelParam, &modWheelParam };
    static_assert(std::size(members) == std::size(kStandardParams));

    for (size_t i = 0; i < std::size(kStandardParams); ++i)
    {
        const StandardParamRow& row = kStandardParams[i];
        Node* created = row.toggle ? addToggleParam(row.id, row.nodeIndex, row.outputPort, row.defaultValue, {})
                                   : addParam(row.id, row.nodeIndex, row.outputPort, row.min, row.max,
                                              row.defaultValue, 0, {});
        *members[i] = static_cast<Param*>(created);
    }

    KeyBoard* createdKeyBoard = nullptr;
    if (Node* synth = createSynthNode(createdKeyBoard))
    {
        syn = addNode("syn", synth, kSynthNodeIndex);
        // The KeyBoard is reported by the synth node, so it is kept only when addNode accepted
        // that node.
        keyBoard = syn != nullptr ? createdKeyBoard : nullptr;
    }
}

void InstrumentGraph::addOutputNodes()
{
    if (Node* node = createTrunkNode())
        trunk = addNode("trunk", node, kTrunkNodeIndex);
    if (Node* node = createDownSampleNode())
        downsample = addNode("downsample", node, kDownSampleNodeIndex);
}

void InstrumentGraph::createDescriptorParams()
{
    for (const auto& descriptor : descriptors)
    {
        Node* created = nullptr;
        switch (descriptor->kind)
        {
        case ParamDescriptorKind::Toggle:
        {
            const auto& d = static_cast<const ToggleParamDescriptor&>(*descriptor);
            created = addToggleParam(d.id, d.nodeIndex, d.outputPort, d.defaultOn ? 1.0f : 0.0f, {});
            break;
        }
        case ParamDescriptorKind::Stepped:
        {
            const auto& d = static_cast<const SteppedParamDescriptor&>(*descriptor);
            created = addParam(d.id, d.nodeIndex, d.outputPort, d.minimum, d.maximum, d.defaultValue, d.stepCount, {});
            break;
        }
        case ParamDescriptorKind::Float:
        {
            const auto& d = static_cast<const FloatParamDescriptor&>(*descriptor);
            // A continuous parameter: step count 0, shaped by the descriptor's mapping.
            created = addParam(d.id, d.nodeIndex, d.outputPort, d.minimum, d.maximum, d.defaultValue, 0, d.mapping);
            break;
        }
        }
        // Entries stay aligned with the descriptors; a refused registration leaves null here.
        descriptorParams.push_back(static_cast<Param*>(created));
        // An index outside the port table stands for the null port, which connects nothing.
        getPort(descriptor->destinationPort)->connect(getPort(descriptor->outputPort));
    }
}

// ---------------------------------------------------------------- instrument answers

bool InstrumentGraph::isOn(Param* param) { return param != nullptr && param->getLatestMappedValue() == 1.0f; }

void InstrumentGraph::setParam(Param* param, bool on) { setParamValue(param, on ? 1.0f : 0.0f); }

void InstrumentGraph::setMonoPoly(bool on) { setParam(monoPolyParam, on); }

bool InstrumentGraph::isMonoPolyOn() { return isOn(monoPolyParam); }

void InstrumentGraph::setLegato(bool on) { setParam(legatoParam, on); }

// isPolyphonic here returns isMonoPolyOn, so a monoPolyParam of 1 means polyphonic, and legato
// then reads false even with its own toggle on.
bool InstrumentGraph::isLegato() { return isOn(legatoParam) && !isPolyphonic(); }

void InstrumentGraph::setLegatoAux(bool on) { setParam(legatoAuxParam, on); }

bool InstrumentGraph::isLegatoAux() { return isOn(legatoAuxParam) && !isPolyphonic(); }

void InstrumentGraph::setGlideOnLegato(bool on) { setParam(glideOnLegatoParam, on); }

bool InstrumentGraph::isGlideOnLegato() { return isOn(glideOnLegatoParam) && !isPolyphonic(); }

bool InstrumentGraph::isLaneSilent(int lane)
{
    // Only four lanes exist; any other lane carries no note.
    if (lane < 0 || lane > 3)
        return true;
    // Reads the port's first Float4, one lane per component; only exactly 0.0 counts as silent, so
    // a very small gate value still counts as sounding.
    const Float4* gate = getPort(kSynthGatePort)->read();
    return gate[0][lane] == 0.0f;
}
} // namespace velmora
