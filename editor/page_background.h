#pragma once
// A page's printed background, drawn for the size it is shown at.
//
// The art library can draw a page at any size; drawing it at the pixels the screen shows (1024
// wide in a 1024-pixel editor) takes a sixteenth of the time and memory of the 4096-pixel master
// and reads sharper than a shrunk copy. show() draws it for the current on-screen scale; when a
// paint finds the scale changed (the window was resized or moved to another display), it is
// redrawn shortly after, the old picture stretched meanwhile. release() lets it go. Each
// rendition is drawn once and shared through juce::ImageCache, so showing a page again, or in
// another editor at the same size, reuses it.

#include "widgets/small_controls.h"

namespace velmora
{
class PageBackground : public ZNJuceBackgroundImage, private juce::Timer
{
public:
    PageBackground();

    // Draws the default page art of the page ("synth1", "controllers2", "output", ...).
    void show(const juce::String& pageName);
    void release();
    bool isHeld() const { return getImage().isValid(); }

    void paint(juce::Graphics& g) override;

    // The pixel width a page as wide as `width` units needs at the given on-screen scale.
    static int renditionWidth(int width, float scale);
    // The pixel width show() draws for, from the current on-screen scale.
    int shownWidth() const;
    // The default page art of the page at that pixel width, drawn on first request.
    static juce::Image draw(const juce::String& pageName, int pixelWidth);

private:
    void render(int pixelWidth);
    void timerCallback() override;

    juce::String page;
    int wantedWidth = 0;
};
} // namespace velmora
