/*
 * Checks the static parameter and modulation tables on their own, without building an instrument.
 * The descriptor tests pin the row counts, a few row positions, uniqueness and value ranges, then
 * compare the rows of layer 1 with those of layer 2. The endpoint tests do similar work for
 * modulation sources and destinations, whose separator rows are exempt from some checks. Two
 * helpers support this: one turns a layer-1 name into its layer-2 name, the other looks a row up
 * by id.
 */
#include <gtest/gtest.h>

#include "instrument/velmora_tables.h"

#include <map>
#include <set>
#include <string>

using namespace velmora;

namespace
{
// Each search resumes behind the text just inserted, so a replacement that contains the pattern is
// not replaced again. The pattern must not be empty: it would match at every position and the loop
// would not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to)
{
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

// Compares ids by their text and returns a pointer into the table itself, or nullptr when no row
// has the id.
const DescriptorRow* findRow(const std::string& id)
{
    for (const auto& r : kDescriptorRows)
        if (id == r.id)
            return &r;
    return nullptr;
}
} // namespace

TEST(DescriptorTable, CountsKindsAndCurves)
{
    int floats = 0, stepped = 0, toggles = 0, curves = 0;
    for (const auto& r : kDescriptorRows)
    {
        floats += r.kind == ParamDescriptorKind::Float;
        stepped += r.kind == ParamDescriptorKind::Stepped;
        toggles += r.kind == ParamDescriptorKind::Toggle;
        curves += r.curve != Curve::None;
        if (r.curve != Curve::None)
        {
            EXPECT_EQ(r.kind, ParamDescriptorKind::Float) << r.id;
        }
    }
    // The three totals add up to 154, in step with index 153, the highest one pinned below.
    EXPECT_EQ(floats, 107);
    EXPECT_EQ(stepped, 16);
    EXPECT_EQ(toggles, 31);
    EXPECT_EQ(curves, 15);

    // The graph tests address rows by index, so a row inserted or moved has to show up here first.
    EXPECT_STREQ(kDescriptorRows[0].id, "synth1LowPassCutoff");
    EXPECT_STREQ(kDescriptorRows[16].id, "synth2LowPassCutoff");
    EXPECT_STREQ(kDescriptorRows[142].id, "synth1MixerLevel");
    EXPECT_STREQ(kDescriptorRows[153].id, "synthVolumeParam");
}

TEST(DescriptorTable, UniqueAndInRange)
{
    std::set<std::string> ids, names;
    std::set<int> nodes, outs, dests;
    for (const auto& r : kDescriptorRows)
    {
        EXPECT_TRUE(ids.insert(r.id).second) << r.id;
        EXPECT_TRUE(names.insert(r.name).second) << r.name;
        EXPECT_TRUE(nodes.insert(r.node).second) << r.id;
        EXPECT_TRUE(outs.insert(r.outputPort).second) << r.id;
        EXPECT_TRUE(dests.insert(r.destPort).second) << r.id;
        EXPECT_GE(r.node, 0);
        EXPECT_LT(r.node, 300);
        EXPECT_LT(r.outputPort, 813);
        EXPECT_LT(r.destPort, 813);
        EXPECT_LE(r.minimum, r.defaultValue) << r.id;
        EXPECT_LE(r.defaultValue, r.maximum) << r.id;
        if (r.kind == ParamDescriptorKind::Stepped)
        {
            // Both ends count as steps: a range from 1 to 5 has 5 - 1 + 1 = 5 of them.
            EXPECT_EQ(r.steps, int(r.maximum - r.minimum) + 1) << r.id;
        }
        if (r.kind == ParamDescriptorKind::Toggle)
        {
            // Holds in both directions: compType must start at 1, and no other toggle may.
            EXPECT_EQ(r.defaultValue == 1.0f, std::string(r.id) == "compType") << r.id;
        }
    }
    // -30 dB is a gain of 10^(-30/20), about 0.0316.
    EXPECT_FLOAT_EQ(findRow("compThreshold")->minimum, dbToGain(-30.0f));
}

TEST(DescriptorTable, LayerTwoMirrorsLayerOne)
{
    // Every layer-1 row has a layer-2 twin at node + 78 and port + 263, except
    // the delay rows, whose place layer 2 gives to the chorus.
    int pairs = 0;
    for (const auto& r : kDescriptorRows)
    {
        const std::string id = r.id;
        // rfind with position 0 can match only at the very start, which makes it a prefix test.
        if (id.rfind("synth1", 0) != 0 || id.find("Mixer") != std::string::npos || id.rfind("synth1Delay", 0) == 0)
            continue;
        const DescriptorRow* twin = findRow(replaceAll(id, "synth1", "synth2"));
        // Has to stop the test, because the lines below dereference the twin.
        ASSERT_NE(twin, nullptr) << id;
        EXPECT_EQ(twin->node, r.node + 78) << id;
        EXPECT_EQ(twin->outputPort, r.outputPort + 263) << id;
        EXPECT_EQ(std::string(twin->name), replaceAll(r.name, "Synth 1", "Synth 2"));
        EXPECT_EQ(twin->kind, r.kind);
        EXPECT_EQ(twin->minimum, r.minimum);
        EXPECT_EQ(twin->maximum, r.maximum);
        EXPECT_EQ(twin->defaultValue, r.defaultValue);
        EXPECT_EQ(twin->curve, r.curve);
        EXPECT_EQ(twin->format, r.format);
        // Counted so that a filter which skips too much cannot let the test pass with few or no
        // comparisons.
        ++pairs;
    }
    EXPECT_EQ(pairs, 66); // 71 layer-1 rows less the five delay rows
}

TEST(EndpointTables, SeparatorsConstantAndUniquePorts)
{
    std::set<int> ports;
    std::set<std::pair<std::string, std::string>> keys;
    for (int i = 0; i < kNumModSources; ++i)
    {
        const auto& s = kModSourceRows[i];
        const bool separator = i == 33;
        EXPECT_EQ(s.kind == 0, separator) << i;
        EXPECT_EQ(std::string(s.name).empty(), separator) << i;
        // -1 may occur in several source rows, so it stays out of the uniqueness check; -2 does
        // not, and may occur once.
        if (s.port != -1)
        {
            EXPECT_TRUE(ports.insert(s.port).second) << i;
        }
        if (!separator)
        {
            // The key is group and name together, so the same name may appear in two groups.
            EXPECT_TRUE(keys.insert({ s.group, s.name }).second) << s.name;
        }
    }
    EXPECT_EQ(kModSourceRows[28].port, -2);
    EXPECT_STREQ(kModSourceRows[28].name, "Constant");
    EXPECT_STREQ(kModSourceRows[29].name, "Accent");
    EXPECT_STREQ(kModSourceRows[30].group, "Cntrl 2");

    // Destination ports need to be unique only among themselves.
    ports.clear();
    for (int i = 0; i < kNumModDestinations; ++i)
    {
        const auto& d = kModDestinationRows[i];
        const bool separator = i == 18 || i == 62;
        EXPECT_EQ(d.port == -1, separator) << i;
        EXPECT_EQ(d.kind == 0, separator) << i;
        if (!separator)
        {
            EXPECT_TRUE(ports.insert(d.port).second) << d.name;
            EXPECT_GE(d.kind, 5);
            EXPECT_LE(d.kind, 7);
        }
    }
}

TEST(EndpointTables, LayerCounterpartsByName)
{
    // The layer copy finds a destination's twin by name; both layers must match up.
    std::map<std::string, int> byName;
    for (int i = 0; i < kNumModDestinations; ++i)
        byName[kModDestinationRows[i].name] = i;
    for (const auto& d : kModDestinationRows)
    {
        const std::string name = d.name;
        if (d.kind != 5 || name.rfind("Synth 1 Delay", 0) == 0) // layer 2 has the chorus instead
            continue;
        EXPECT_TRUE(name.rfind("Synth 1", 0) == 0 || name.rfind("Cntrl 1", 0) == 0) << name;
        const std::string twin = replaceAll(replaceAll(name, "Synth 1", "Synth 2"), "Cntrl 1", "Cntrl 2");
        // Must come before the lookup below: operator[] on a missing key would insert index 0 and
        // silently test row 0.
        ASSERT_TRUE(byName.count(twin)) << name << " -> " << twin;
        EXPECT_EQ(kModDestinationRows[byName[twin]].kind, 6) << twin;
    }
}
