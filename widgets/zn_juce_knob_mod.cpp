/*
 * Surrounds a knob with arcs, a pointer and a halo that show how modulation acts on its parameter.
 * setParameter picks the destination; each updateModulation call then fetches that destination's
 * depth summary if something relevant changed, rescales it to knob travel and repaints if the
 * picture would differ. paintOverChildren draws from the stored summary and the knob's current
 * position, without asking the matrix for depths. haloShown links the two: painting records what
 * was drawn, and updating compares against it.
 */
#include "widgets/zn_juce_knob_mod.h"

#include "engine/math_constants.h"
#include "engine/param_descriptors.h"
#include "lookandfeel/zn_look_and_feel.h"

namespace velmora
{
namespace
{
constexpr float kHalfPi = 0.5f * kPi;

// An exact zero test, shared by rescaling, ring numbering and drawing so that they agree on which
// kinds have a ring.
bool isEmpty(const ModDepthSummary::Range& r) { return r.low == 0.0f && r.high == 0.0f; }

// Factor by which fixed value curves 2..9 scale depths into knob travel.
float curveFactor(int curve)
{
    switch (curve)
    {
    case 2: return 0.5f;
    case 3:
    case 4: return 1.2987013f;
    case 5:
    case 6: return 0.85714287f;
    case 7:
    case 9: return 1.1111112f;
    case 8: return 1.3513514f;
    default: return 1.0f;
    }
}
} // namespace

ZNJuceKnobMod::ZNJuceKnobMod(juce::Image filmstrip, juce::NormalisableRange<double> range,
                             juce::Slider::Listener* listener, ZNQuickHelpListener* quickHelp, int id,
                             ModMatrix* modMatrix)
    : knob(std::move(filmstrip), range, listener), sliderListener(listener), quickHelpListener(quickHelp),
      helpId(id), matrix(modMatrix)
{
    // Lets sliderDragStarted ask for quick help; the caller's own listener went to the knob's
    // constructor.
    knob.addListener(this);
    addAndMakeVisible(knob);
}

ZNJuceKnobMod::ZNJuceKnobMod(juce::Image filmstrip, juce::NormalisableRange<double> range,
                             juce::Slider::Listener* listener, ModMatrix* modMatrix)
    : ZNJuceKnobMod(std::move(filmstrip), range, listener, nullptr, 0, modMatrix)
{
}

ZNJuceKnobMod::~ZNJuceKnobMod() { knob.removeListener(this); }

void ZNJuceKnobMod::setParameter(int destinationPort, int curve)
{
    destinationId = destinationPort;
    valueCurve = curve;
    // The matrix revision may be unchanged although the destination or curve is new, so the next
    // update is forced to read.
    summaryKnown = false;
    if (matrix == nullptr)
        return;
    if (const ModEndpoint* d = matrix->findDestination(destinationPort))
        kind7Destination = d->kind == kModDestinationOutput;
}

float ZNJuceKnobMod::rateCurve(float x)
{
    // Very flat at the low end: x = 0 gives 0.05, x = 0.5 about 0.70 and x = 1 about 49.95.
    return juce::jlimit(0.05f, 50.0f, 0.05f + 49.895905f * std::pow(x, 6.265364f));
}

float ZNJuceKnobMod::inverseRateCurve(float f)
{
    // f must be at least 0.05. Below that, pow gets a negative base with a fractional exponent and
    // returns NaN, which the clamp would let through.
    return juce::jlimit(0.0f, 1.0f, 0.5357669f * std::pow(f - 0.05f, 0.15960765f));
}

ModDepthSummary ZNJuceKnobMod::rescale(ModDepthSummary s, int curve, float x)
{
    if (curve == 0)
        return s;
    if (curve == 1)
    {
        // A depth of 1 stands for 50 on the curve's scale added to f(x), shown as knob travel.
        const float f = rateCurve(x);
        // The floor of 0.05 keeps the inverse within its domain, so a large negative depth ends at
        // -x, the start of the travel. Example: at x = 0, depth 0.5 gives 0.5 * 50 + 0.05 = 25.05,
        // which is about 0.90 of the travel.
        auto travel = [&](float depth) { return inverseRateCurve(juce::jmax(0.05f, depth * 50.0f + f)) - x; };
        s.total = travel(s.total);
        for (auto& r : s.ranges)
        {
            // The curve and its inverse use rounded constants, so travel(0) can miss zero
            // slightly. Skipping empty ranges keeps them exactly empty and stops a ring from
            // appearing.
            if (isEmpty(r))
                continue;
            r.low = travel(r.low);
            r.high = travel(r.high);
        }
        return s;
    }
    // A plain scale, independent of x: with curve 2 a depth of 0.4 becomes 0.2. A curve without a
    // factor of its own leaves the depths as they are.
    const float factor = curveFactor(curve);
    s.total *= factor;
    for (auto& r : s.ranges)
    {
        if (isEmpty(r))
            continue;
        r.low *= factor;
        r.high *= factor;
    }
    return s;
}

namespace
{
bool sameRings(const ModDepthSummary& a, const ModDepthSummary& b)
{
    // The total counts as well as the ranges, because it moves the pointer even when every arc
    // stays the same.
    if (a.active != b.active || a.total != b.total)
        return false;
    for (size_t i = 0; i < std::size(a.ranges); ++i)
        if (a.ranges[i].low != b.ranges[i].low || a.ranges[i].high != b.ranges[i].high)
            return false;
    return true;
}
} // namespace

void ZNJuceKnobMod::updateModulation()
{
    const bool halo = showsHalo();
    if (destinationId != -1 && matrix != nullptr)
    {
        // Taken before the summary: if the revision advances between the two reads, the older
        // number is stored and the next call reads again.
        const uint32_t revision = matrix->getSummaryRevision();
        // Only the rate curve's rings depend on where the knob stands: the other curves need not
        // read the slider's value on every refresh.
        double value = summaryValue;
        if (valueCurve == 1)
        {
            ++valueReads;
            // Goes into rescale as x without being normalised, so a knob on the rate curve needs a
            // range of 0 to 1.
            value = knob.getValue();
        }
        if (!summaryKnown || revision != summaryRevision || value != summaryValue)
        {
            summaryKnown = true;
            summaryRevision = revision;
            summaryValue = value;
            ++summaryReads;
            const ModDepthSummary before = summary;
            // The matrix reads its slot table through atomics while the audio thread updates it.
            summary = rescale(matrix->getDepthSummary(destinationId), valueCurve, static_cast<float>(value));
            // Repaint only when the rings or the selection halo would look different.
            if (!sameRings(before, summary))
            {
                // One repaint covers rings and halo alike, so the halo state is recorded here
                // before the early return.
                haloShown = halo;
                repaint();
                return;
            }
        }
    }
    if (halo != haloShown)
        repaint();
    haloShown = halo;
}

bool ZNJuceKnobMod::showsHalo() const
{
    // Two cases light the halo: the editor is picking destinations and has this one selected, or a
    // source is waiting that this knob may take.
    return destinationId != -1 && matrix != nullptr
           && ((matrix->destinationPicking.load() && matrix->selectedDestination == destinationId)
               || isModulationSelected());
}

bool ZNJuceKnobMod::isModulationSelected() const
{
    if (matrix == nullptr || !matrix->sourcePending.load())
        return false;
    return !(kind7Destination && matrix->pendingSourceIsGlobal.load());
}

void ZNJuceKnobMod::setKnobBounds(int x, int y, int w, int h)
{
    // resized takes the same margin off again. A knob asked for at (100, 50) sized 60 by 60 gives
    // a component at (78, 28) sized 104 by 104, with the knob at (22, 22) inside it.
    setBounds(x - kMargin, y - kMargin, w + 2 * kMargin, h + 2 * kMargin);
}

void ZNJuceKnobMod::sliderDragStarted(juce::Slider*)
{
    if (quickHelpListener != nullptr && helpId != 0)
        quickHelpListener->quickHelpRequested(helpId);
}

void ZNJuceKnobMod::resized()
{
    ringArea = { 1, 1, getWidth(), getHeight() };
    knob.setBounds(kMargin, kMargin, getWidth() - 2 * kMargin, getHeight() - 2 * kMargin);
}

float ZNJuceKnobMod::proportion() const
{
    const double span = knob.getMaximum() - knob.getMinimum();
    // A range of zero width counts as the start position, which avoids a division by zero.
    return span != 0.0 ? static_cast<float>((knob.getValue() - knob.getMinimum()) / span) : 0.0f;
}

int ZNJuceKnobMod::ringIndexOf(int kindIndex) const
{
    // Counts the non-empty kinds before this one, matching the order in paintOverChildren. If only
    // kinds 0 and 2 have depth, kind 2 is ring 1 and kind 1 gives -1.
    if (kindIndex < 0 || kindIndex > 3 || isEmpty(summary.ranges[kindIndex]))
        return -1;
    int index = 0;
    for (int k = 0; k < kindIndex; ++k)
        if (!isEmpty(summary.ranges[k]))
            ++index;
    return index;
}

float ZNJuceKnobMod::pointerAngle() const
{
    // Stops at the ends of the sweep. At half travel a total of 0.25 points to three quarters,
    // 0.75 * 5.0265 + 0.6283 = 4.398; a total of 1 stops at endAngle.
    return juce::jlimit(startAngle, endAngle, proportion() * sweep + startAngle + sweep * summary.total);
}

void ZNJuceKnobMod::drawRing(juce::Graphics& g, juce::Colour colour, int index, float low, float high, float p)
{
    if (low == 0.0f && high == 0.0f)
        return;
    // The arc is laid out around the knob's present position: at p = 0.5, c is about pi, and a
    // range of -0.25 to 0.25 runs from about 1.885 to 4.398.
    const float c = sweep * p + startAngle;
    const float upper = juce::jlimit(startAngle, endAngle, sweep * high + c);
    const float lower = juce::jlimit(startAngle, endAngle, sweep * low + c);
    // Ring 0 lies 4 units outside the knob's radius and ring 3 lies 19 outside. With half the
    // stroke added, that reaches 21, inside the margin of 22.
    const float r = (kRingThickness + kRingGap) * static_cast<float>(index) + kRingThickness;
    const int kw = knob.getWidth(), kh = knob.getHeight();
    juce::Path arc;
    // JUCE measures arc angles clockwise from the top; the rotation by -pi moves zero to the
    // bottom, where the sweep's gap is.
    arc.addCentredArc(static_cast<float>(ringArea.getWidth() / 2 + ringArea.getX()) - 0.5f,
                      static_cast<float>(ringArea.getHeight() / 2 + ringArea.getY()) - 0.5f,
                      static_cast<float>(kw / 2) + r, static_cast<float>(kh / 2) + r, -kPi, lower, upper, true);
    g.setColour(colour);
    g.strokePath(arc, juce::PathStrokeType(kRingThickness));
}

void ZNJuceKnobMod::paintOverChildren(juce::Graphics& g)
{
    const float p = proportion();
    const int cx = ringArea.getX() + ringArea.getWidth() / 2;
    const int cy = ringArea.getY() + ringArea.getHeight() / 2;
    const int kw = knob.getWidth(), kh = knob.getHeight();

    int rings = 0;
    for (int kind = 0; kind < 4; ++kind)
    {
        // Only kinds with depth advance the ring counter, so the arcs close up towards the knob
        // while each kind keeps its colour.
        const auto& range = summary.ranges[kind];
        if (isEmpty(range))
            continue;
        // Ring colours by source kind (global, envelope, LFO, CV) are the modulation colours 1..4.
        drawRing(g, modulationColour(kind + 1), rings++, range.low, range.high, p);
    }

    haloShown = showsHalo();
    if (haloShown)
    {
        const float fcx = static_cast<float>(cx), fcy = static_cast<float>(cy);
        const float fkw = static_cast<float>(kw), fkh = static_cast<float>(kh);
        g.saveState();
        g.setColour(highlightColour);
        g.drawEllipse(fcx - static_cast<float>(kw / 2) + 0.5f, fcy - static_cast<float>(kh / 2) + 0.5f, fkw - 2.0f,
                      fkh - 2.0f, kRingThickness);
        // A soft white halo three ring widths beyond the knob.
        const float reach = 3.0f * kRingThickness;
        // Radial, from the centre to the halo's rim. For a knob 60 wide the radius is 30 + 12 =
        // 42: clear up to 25.2, strongest at 33.6 and clear again at 42.
        juce::ColourGradient halo(juce::Colour(0x00ffffff), fcx, fcy, juce::Colour(0x00ffffff),
                                  fcx - static_cast<float>(kw / 2) - reach, fcy, true);
        halo.addColour(0.6, juce::Colour(0x00ffffff));
        halo.addColour(0.7, juce::Colour(0x0affffff));
        halo.addColour(0.8, juce::Colour(0x20ffffff));
        halo.addColour(0.9, juce::Colour(0x0affffff));
        g.setGradientFill(halo);
        g.fillEllipse(fcx - static_cast<float>(kw / 2) - reach, fcy - static_cast<float>(kh / 2) - reach,
                      fkw + 2.0f * reach, fkh + 2.0f * reach);
        g.restoreState();
    }

    if (rings == 0)
        return;
    // The quarter turn and the subtractions below convert an angle measured clockwise from the
    // bottom into screen coordinates: pi gives cos 0 and sin 1, which is straight up.
    const float a = pointerAngle() - kHalfPi;
    const float l = 0.75f * kRingThickness;
    const float halfW = static_cast<float>(ringArea.getWidth()) / 2.0f;
    const float halfH = static_cast<float>(ringArea.getHeight()) / 2.0f;
    const float fcx = static_cast<float>(cx), fcy = static_cast<float>(cy);
    // With l = 3 and a component 104 wide, the pointer runs from 49 down to 34 units from the
    // centre. The two dots are as wide as the line and round off its ends.
    const juce::Point<float> outer(fcx - (halfW - l) * std::cos(a), fcy - (halfH - l) * std::sin(a));
    const juce::Point<float> inner(fcx - (halfW - 6.0f * l) * std::cos(a), fcy - (halfH - 6.0f * l) * std::sin(a));
    g.setColour(juce::Colour(0xffffffff));
    g.fillEllipse(juce::Rectangle<float>(2.0f * l, 2.0f * l).withCentre(outer));
    g.fillEllipse(juce::Rectangle<float>(2.0f * l, 2.0f * l).withCentre(inner));
    g.drawLine({ outer, inner }, 2.0f * l);
}
} // namespace velmora
