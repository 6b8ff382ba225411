#pragma once
// Images drawn the first time any of their pixels is read: a filmstrip frame by frame, or any
// picture as a whole (makeDeferredImage, below).
//
// A filmstrip whose frames are drawn the first time any of their pixels is read.
//
// The image reserves address space for the whole strip, but only the frames something has looked
// at are drawn and take memory: a knob shows a handful of its 128 positions, a meter needle a few
// dozen. To every reader (Graphics::drawImage of a frame, BitmapData, getPixelAt, clipped images)
// it is an ordinary ARGB image; a frame reads exactly as if the whole strip had been drawn at once,
// because each frame is drawn on its own into a frame-sized buffer either way.
//
//   juce::Image strip = makeLazyStrip(200, 25600, 128, [](juce::Graphics& g, int frame) { ... });
//
// drawFrame gets a cleared frame-sized context and must draw the same pixels whenever it is called
// for the same frame. Message thread or any one thread at a time per image; reads are serialised.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace velmora::art
{
using FramePainter = std::function<void(juce::Graphics&, int frame)>;

juce::Image makeLazyStrip(int width, int height, int frames, FramePainter drawFrame);

// Frames of a lazy strip drawn so far, or -1 for any other image.
int lazyStripFramesDrawn(const juce::Image& image);

// An ARGB image of the given size whose pixels come from `draw`, called the first time anything
// reads or draws into it (a widget given its picture in a panel that is never shown costs
// nothing). `draw` must return an ARGB image of that size; the result may itself be a lazy strip.
using ImageDrawer = std::function<juce::Image()>;

juce::Image makeDeferredImage(int width, int height, ImageDrawer draw);

// Whether a deferred image has been drawn yet; true for any other valid image.
bool isImageDrawn(const juce::Image& image);
} // namespace velmora::art
