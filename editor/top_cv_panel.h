#pragma once
// Eight lamps across the top of the editor, one per CV input of the CV link: a lamp shows only
// while its input is routed, and glows with the momentary magnitude of the signal it feeds.

#include "widgets/small_controls.h"

#include <array>
#include <memory>

namespace velmora
{
class VelmoraProcessor;

class TopCvPanel : public juce::Component
{
public:
    static constexpr int kLamps = 8;

    explicit TopCvPanel(VelmoraProcessor& processor);

    void resized() override;
    void refresh();

    ZNJuceLed& getLamp(int index) { return *lamps[(size_t) index]; }

private:
    VelmoraProcessor& processor;
    float leftMargin = 655.0f;
    float slotWidth = 108.0f;
    float lampWidth = 73.0f;
    float lampHeight = 131.0f;
    std::array<std::unique_ptr<ZNJuceLed>, kLamps> lamps;
    // Fixed: the lamps keep their places whatever the component's size.
    juce::Rectangle<int> layoutArea { 0, 0, 2048, 131 };
};
} // namespace velmora
