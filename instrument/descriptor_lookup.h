#pragma once
// A parameter's descriptor row and the modulation destination that moves it, found by id, so
// that a control takes its steps, range and modulation port from the parameter it is bound to;
// and the modulation source of a node.

#include "instrument/velmora_tables.h"

#include <string_view>

namespace velmora
{
constexpr const DescriptorRow* findDescriptorRow(std::string_view id)
{
    for (const DescriptorRow& row : kDescriptorRows)
        if (id == row.id)
            return &row;
    return nullptr;
}

namespace detail
{
// A filter cutoff or a rate is modulated through its node's control input, beside the port the
// parameter itself sets: the input that stands for each such port.
constexpr std::string_view controlInputFor(std::string_view parameterPort)
{
    if (parameterPort == "freq")
        return "control";
    if (parameterPort == "freq1")
        return "control1";
    if (parameterPort == "freq2")
        return "control2";
    if (parameterPort == "rate")
        return "rateCv";
    return {};
}
} // namespace detail

// The port of the modulation destination that moves the parameter, -1 when none does.
constexpr int modulationDestinationOf(const DescriptorRow& row)
{
    for (const EndpointRow& d : kModDestinationRows)
        if (d.port >= 0 && d.port == row.destPort)
            return d.port;
    const auto control = detail::controlInputFor(row.destPortName);
    if (!control.empty())
        for (const EndpointRow& d : kModDestinationRows)
            if (d.port >= 0 && std::string_view(d.portNode) == row.destNode && control == d.portName)
                return d.port;
    return -1;
}

constexpr int modulationDestinationOf(std::string_view id)
{
    const DescriptorRow* row = findDescriptorRow(id);
    return row != nullptr ? modulationDestinationOf(*row) : -1;
}

// The port of the modulation source a node ("synth1Lfo1") puts out, -1 when it has none.
constexpr int modulationSourceOf(std::string_view node)
{
    for (const EndpointRow& s : kModSourceRows)
        if (s.port >= 0 && node == s.portNode)
            return s.port;
    return -1;
}
} // namespace velmora
