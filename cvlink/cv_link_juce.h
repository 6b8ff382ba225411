#pragma once

// The CV link's meeting points with JUCE, for the processor and the editor: the saved-state
// adapter over the state tree, the source list as a value tree, and a value tree carried in a
// memory block. Header only: the link itself stays plain C++.

#include "cvlink/cv_link.h"

#include <juce_data_structures/juce_data_structures.h>

#include <string>

namespace velmora
{
// The root of the state tree as the link reads and writes it. Holds a handle: changes reach
// the caller's tree.
class ValueTreeCVState : public CVStateProperties
{
public:
    explicit ValueTreeCVState(juce::ValueTree stateTree) : tree(std::move(stateTree)) {}

    bool isValid() const override { return tree.isValid(); }
    bool hasProperty(const std::string& name) const override { return tree.hasProperty(juce::Identifier(name)); }
    std::string getText(const std::string& name) const override
    {
        return tree.getProperty(juce::Identifier(name)).toString().toStdString();
    }
    void setInteger(const std::string& name, int64_t value) override
    {
        tree.setProperty(juce::Identifier(name), static_cast<juce::int64>(value), nullptr);
    }
    void removeProperty(const std::string& name) override { tree.removeProperty(juce::Identifier(name), nullptr); }

private:
    juce::ValueTree tree;
};

// "znPluginTree": one child per live instance (type: its peer type name; "uniqueId", "slot",
// "this"), one grandchild per output (type: its display text; "outId").
inline juce::ValueTree sourceTreeToValueTree(const CVSourceTree& sources)
{
    juce::ValueTree root { juce::Identifier(sources.type) };
    for (const CVSourceEntry& entry : sources.children)
    {
        juce::ValueTree child { juce::Identifier(entry.type) };
        child.setProperty("uniqueId", static_cast<juce::int64>(entry.uniqueId), nullptr);
        child.setProperty("slot", entry.slot, nullptr);
        child.setProperty("this", entry.isThis, nullptr);
        for (const CVSourceOutput& output : entry.outputs)
        {
            juce::ValueTree grandchild { juce::Identifier(output.text.empty() ? std::string("None") : output.text) };
            grandchild.setProperty("outId", output.outId, nullptr);
            child.appendChild(grandchild, nullptr);
        }
        root.appendChild(child, nullptr);
    }
    return root;
}
} // namespace velmora
