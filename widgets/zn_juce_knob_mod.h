#pragma once
// The knob of every parameter that can be a modulation destination: a ZNJuceKnob with a margin
// in which up to four concentric arcs show how far each source kind moves the parameter, a short
// pointer shows where the summed modulation takes it, and a halo marks the knob while the
// modulation editor selects it or offers it as a destination. It reads the matrix when its panel
// asks (the editor timer) and never changes it.

#include "engine/mod_matrix.h"
#include "widgets/bound_widgets.h"

namespace velmora
{
class ZNJuceKnobMod : public juce::Component, public juce::Slider::Listener, public juce::Timer
{
public:
    static constexpr float kRingThickness = 4.0f;
    static constexpr float kRingGap = 1.0f;
    // Room for four rings around the knob: 22 units on every side.
    static constexpr int kMargin = static_cast<int>(static_cast<int>((kRingThickness + kRingGap) * 8 + kRingThickness) * 0.5);

    ZNJuceKnobMod(juce::Image filmstrip, juce::NormalisableRange<double> range, juce::Slider::Listener* listener,
                  ZNQuickHelpListener* quickHelp, int helpId, ModMatrix* matrix);
    ZNJuceKnobMod(juce::Image filmstrip, juce::NormalisableRange<double> range, juce::Slider::Listener* listener,
                  ModMatrix* matrix);
    ~ZNJuceKnobMod() override;

    // The destination port shown and how its depths relate to knob travel (0 linear, 1 the rate
    // curve, 2..9 fixed factors).
    void setParameter(int destinationPort, int valueCurve);
    // Refreshes the summary from the matrix; repaints when the rings it draws changed. Asks the
    // matrix only when its summary revision, the knob's value or the halo moved since the last.
    void updateModulation();
    // How often updateModulation asked the matrix for a summary (tests).
    int getSummaryReads() const { return summaryReads; }
    // How often updateModulation read the knob's own value (tests).
    int getValueReads() const { return valueReads; }
    // A source waits for a destination and this knob may take it (never a global source onto an
    // output-stage destination).
    bool isModulationSelected() const;

    ZNJuceKnob& getKnob() { return knob; }
    int getDestinationId() const { return destinationId; }
    double getValue() const { return knob.getValue(); }
    void setValue(double value) { knob.setValue(value, juce::sendNotificationAsync); }
    // Places the component so that the knob itself occupies (x, y, w, h) in the parent.
    void setKnobBounds(int x, int y, int w, int h);

    const ModDepthSummary& getSummary() const { return summary; }
    // Number of rings the summary draws, in order global, envelope, LFO, CV, skipping kinds
    // with no depth; ringIndexOf gives a kind's ring (-1 when it draws none).
    int ringIndexOf(int kindIndex) const;
    // The angle (radians clockwise from the bottom) of the modulation pointer.
    float pointerAngle() const;

    // A summary rescaled for a knob at value x (0..1) by a value curve.
    static ModDepthSummary rescale(ModDepthSummary summary, int valueCurve, float x);
    // The rate curve and its inverse, both clamped.
    static float rateCurve(float x);
    static float inverseRateCurve(float f);

    void sliderValueChanged(juce::Slider*) override {}
    void sliderDragStarted(juce::Slider*) override;
    void timerCallback() override {}
    void resized() override;
    void paintOverChildren(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override {}
    void mouseDrag(const juce::MouseEvent&) override {}
    void mouseUp(const juce::MouseEvent&) override {}

private:
    void drawRing(juce::Graphics&, juce::Colour colour, int index, float low, float high, float p);
    float proportion() const;
    bool showsHalo() const;

    ZNJuceKnob knob;
    juce::Slider::Listener* sliderListener;
    ModDepthSummary summary;
    bool haloShown = false; // the selection halo as last painted
    // What the summary was last read for; summaryKnown false forces the next read.
    bool summaryKnown = false;
    uint32_t summaryRevision = 0;
    double summaryValue = 0.0;
    int summaryReads = 0;
    int valueReads = 0;
    ZNQuickHelpListener* quickHelpListener = nullptr;
    int helpId = 0;
    ModMatrix* matrix;
    int destinationId = -1;
    juce::Colour highlightColour { 0xccffffff };
    juce::Rectangle<int> ringArea;
    float startAngle = 0.62831855f; // 36 degrees: the sweep leaves a 72-degree gap at the bottom
    float endAngle = 5.6548667f;
    float sweep = 5.0265484f;
    bool kind7Destination = false;
    int valueCurve = 0;
};
} // namespace velmora
