#include "editor/top_cv_panel.h"

#include "lookandfeel/velmora_art.h"
#include "processor/velmora_processor.h"

namespace velmora
{
TopCvPanel::TopCvPanel(VelmoraProcessor& p) : processor(p)
{
    setWantsKeyboardFocus(false);
    const auto strip = art::getImage("cvLamp");
    for (auto& lamp : lamps)
    {
        lamp = std::make_unique<ZNJuceLed>(strip, 32);
        lamp->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*lamp);
    }
    resized();
}

void TopCvPanel::resized()
{
    const int w = layoutArea.getWidth();
    const int left = std::min(w, static_cast<int>(leftMargin));
    int x = layoutArea.getX() + left;
    int remaining = w - left;
    const int lw = static_cast<int>(lampWidth);
    const int lh = static_cast<int>(lampHeight);
    for (auto& lamp : lamps)
    {
        const int slot = std::min(remaining, static_cast<int>(slotWidth));
        lamp->setBounds(x + (slot - lw) / 2, layoutArea.getY() + (layoutArea.getHeight() - lh) / 2, lw, lh);
        x += slot;
        remaining -= slot;
    }
}

void TopCvPanel::refresh()
{
    if (!isVisible())
        return;
    for (int i = 0; i < kLamps; ++i)
    {
        auto& lamp = *lamps[(size_t) i];
        const bool routed = processor.isCvInputEnabled(i);
        lamp.setVisible(routed);
        // A hidden lamp shows no level: its port is read again once the input is routed.
        if (routed)
            lamp.setLevel(std::abs(processor.getCvOutputLevel(i)));
    }
}
} // namespace velmora
