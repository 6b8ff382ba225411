// Painters for the control art: knobs, switches, LEDs, lamps, meters, fader cap and keys.
// One light source from the top; bodies in warm greys; lit parts in the palette's yellow (blue for
// the CV lamps), so every strip reads as one instrument.

#include "lookandfeel/art_painters.h"
#include "lookandfeel/art_style.h"
#include "lookandfeel/lazy_strip.h"
#include "lookandfeel/zn_look_and_feel.h"

#include <cmath>
#include <cstring>

namespace velmora::art::detail
{
using namespace juce;

namespace
{
// Knob sweep: frame k of 128 points where the position indicator points for index k, so the
// strips and the indicator agree: angle (clockwise from 12 o'clock) = k/128 × 5.2883477 − 2.6354473.
constexpr float kSweep = 5.2883477f;
constexpr float kStartAngle = -2.6354473f;

float knobAngle(float position)
{
    return kStartAngle + position * kSweep;
}

// The pointer of faces A and C (and the ray of face B's dot), in pixels of a 200-pixel frame:
// from kPointerInner to kPointerOuter out from the centre, kPointerWidth wide with round ends.
constexpr float kPointerInner = 24.0f;
constexpr float kPointerOuter = 58.0f;
constexpr float kPointerWidth = 7.0f;
constexpr float kDotRadius = 52.0f;

Point<float> polar(float cx, float cy, float r, float angle)
{
    return {cx + r * std::sin(angle), cy - r * std::cos(angle)};
}

// Draws a strip frame by frame into a frame-sized buffer and copies each into place: the software
// renderer is many times slower drawing straight into a very tall image. Frames with the same key
// are drawn once.
// Strips of a megabyte or more are drawn lazily, frame by frame as they are first shown (see
// lazy_strip.h); the pixels of a frame are the same either way.
constexpr size_t kLazyStripBytes = 1u << 20;

template <typename FrameKey>
Image buildStrip(const ImageSpec& spec, FramePainter drawFrame, FrameKey&& frameKey)
{
    if ((size_t) spec.width * (size_t) spec.height * 4 >= kLazyStripBytes)
        return makeLazyStrip(spec.width, spec.height, spec.frames, std::move(drawFrame));
    Image strip = makeImage(spec.width, spec.height);
    const int fh = spec.height / spec.frames;
    Image frame = makeImage(spec.width, fh);
    Image::BitmapData dest(strip, Image::BitmapData::writeOnly);
    int drawnKey = -1;
    for (int k = 0; k < spec.frames; ++k)
    {
        const int key = frameKey(k);
        if (key != drawnKey || k == 0)
        {
            frame.clear(frame.getBounds());
            Graphics g(frame);
            drawFrame(g, k);
            drawnKey = key;
        }
        Image::BitmapData src(frame, Image::BitmapData::readOnly);
        for (int y = 0; y < fh; ++y)
            std::memcpy(dest.getLinePointer(k * fh + y), src.getLinePointer(y), (size_t) spec.width * (size_t) src.pixelStride);
    }
    return strip;
}

Image buildStrip(const ImageSpec& spec, FramePainter drawFrame)
{
    return buildStrip(spec, std::move(drawFrame), [](int k) { return k; });
}

// The static part of a knob (shadow, skirt, cap), drawn once per strip.
Image knobBody(int size, int variant)
{
    Image body = makeImage(size, size);
    Graphics g(body);
    const float c = size * 0.5f, s = size / 200.0f;

    // value-arc track
    Path track;
    track.addCentredArc(c, c, 88 * s, 88 * s, 0.0f, kStartAngle, kStartAngle + kSweep, true);
    g.setColour(Colour(style::trackDark));
    g.strokePath(track, PathStrokeType(7 * s, PathStrokeType::curved, PathStrokeType::rounded));

    // soft shadow under the knob
    ColourGradient shadow(Colours::black.withAlpha(0.55f), c, c + 6 * s, Colours::transparentBlack, c + 80 * s,
                          c + 6 * s, true);
    g.setGradientFill(shadow);
    g.fillEllipse(c - 80 * s, c - 74 * s, 160 * s, 160 * s);

    // skirt
    const float skirt = 75 * s;
    ColourGradient side(Colour(0xff625d58), c, c - skirt, Colour(0xff1c1a18), c, c + skirt, false);
    g.setGradientFill(side);
    g.fillEllipse(c - skirt, c - skirt, 2 * skirt, 2 * skirt);
    g.setColour(Colour(0xff0e0d0c));
    g.drawEllipse(c - skirt, c - skirt, 2 * skirt, 2 * skirt, 1.5f * s);

    // cap
    const float cap = variant == 2 ? 60 * s : 64 * s;
    ColourGradient top(Colour(0xff4a4642), c, c - cap, Colour(0xff2a2725), c, c + cap, false);
    g.setGradientFill(top);
    g.fillEllipse(c - cap, c - cap, 2 * cap, 2 * cap);
    ColourGradient rim(Colours::white.withAlpha(0.22f), c, c - cap, Colours::white.withAlpha(0.0f), c, c, false);
    g.setGradientFill(rim);
    g.drawEllipse(c - cap + 1 * s, c - cap + 1 * s, 2 * cap - 2 * s, 2 * cap - 2 * s, 2.0f * s);

    if (variant == 1)
    {
        // face B: a machined inner ring
        const float ring = 40 * s;
        g.setColour(Colour(0xff201e1c));
        g.drawEllipse(c - ring, c - ring, 2 * ring, 2 * ring, 2.5f * s);
        g.setColour(Colours::white.withAlpha(0.08f));
        g.drawEllipse(c - ring + 2 * s, c - ring + 2 * s, 2 * ring - 4 * s, 2 * ring - 4 * s, 1.0f * s);
    }
    return body;
}

void drawKnobMarkings(Graphics& g, float c, float s, float position, int variant)
{
    const float angle = knobAngle(position);

    // value arc
    if (position > 0.0f)
    {
        Path arc;
        arc.addCentredArc(c, c, 88 * s, 88 * s, 0.0f, kStartAngle, angle, true);
        g.setColour(Colour(style::arcGrey));
        g.strokePath(arc, PathStrokeType(7 * s, PathStrokeType::curved, PathStrokeType::rounded));
    }

    if (variant == 2)
    {
        // face C: a knurled rim that turns with the knob
        g.setColour(Colour(0xff171514));
        for (int i = 0; i < 36; ++i)
        {
            const float a = angle + i * MathConstants<float>::twoPi / 36.0f;
            g.drawLine(Line<float>(polar(c, c, 64 * s, a), polar(c, c, 73 * s, a)), 2.2f * s);
        }
    }

    g.setColour(Colour(ZNColours::brightText));
    if (variant == 1)
    {
        // face B: a dot near the rim
        const auto p = polar(c, c, kDotRadius * s, angle);
        g.fillEllipse(p.x - 7 * s, p.y - 7 * s, 14 * s, 14 * s);
    }
    else
    {
        const auto tip = polar(c, c, kPointerOuter * s, angle);
        const auto base = polar(c, c, kPointerInner * s, angle);
        const float w = kPointerWidth * s;
        g.drawLine(Line<float>(base, tip), w);
        g.fillEllipse(tip.x - w / 2, tip.y - w / 2, w, w);
        g.fillEllipse(base.x - w / 2, base.y - w / 2, w, w);
    }
}

Image paintKnobStrip(const ImageSpec& spec, int variant)
{
    const int size = spec.width;
    const Image body = knobBody(size, variant);
    return buildStrip(spec, [=](Graphics& g, int k) {
        g.drawImageAt(body, 0, 0);
        drawKnobMarkings(g, size * 0.5f, size / 200.0f, (float) k / (float) spec.frames, variant);
    });
}

Image paintIndicator(const ImageSpec& spec)
{
    // A white bar with rounded ends, hanging down: the knob look-and-feel draws it at half size
    // with its top-left corner 5 units left of and 1 unit above the knob's centre, and swings it
    // about that centre. On the pages' knobs, 100 units across, one pixel of this image and one
    // of a 200-pixel knob frame are both half a unit: the bar lies on the frame's own pointer when
    // it is drawn with the pointer's pixel numbers from (10, 2), the image's point on the centre.
    Image image = makeImage(spec.width, spec.height);
    Graphics g(image);
    const Point<float> centre { 10.0f, 2.0f };
    g.setColour(Colours::white);
    g.fillRoundedRectangle(centre.x - kPointerWidth / 2, centre.y + kPointerInner - kPointerWidth / 2, kPointerWidth,
                           kPointerOuter - kPointerInner + kPointerWidth, kPointerWidth / 2);
    return image;
}

// A rectangular metal plate with a bevel, the seat of switches and buttons.
void drawPlate(Graphics& g, Rectangle<float> r, float corner)
{
    g.setColour(Colours::black.withAlpha(0.5f));
    g.fillRoundedRectangle(r.translated(0, r.getHeight() * 0.03f), corner);
    ColourGradient plate(Colour(0xff3c3935), r.getX(), r.getY(), Colour(0xff1f1d1b), r.getX(), r.getBottom(), false);
    g.setGradientFill(plate);
    g.fillRoundedRectangle(r, corner);
    g.setColour(Colour(0xff0d0c0b));
    g.drawRoundedRectangle(r, corner, 1.5f);
    g.setColour(Colours::white.withAlpha(0.10f));
    g.drawLine(r.getX() + corner, r.getY() + 1.5f, r.getRight() - corner, r.getY() + 1.5f, 1.0f);
}

// A two-frame image (off above on): each frame drawn straight into its half, with the origin
// moved to the frame's top; drawFrame gets the frame's width and height and whether it is "on".
template <typename DrawFrame>
Image paintTwoFrames(const ImageSpec& spec, DrawFrame&& drawFrame)
{
    Image image = makeImage(spec.width, spec.height);
    Graphics g(image);
    const int fh = spec.height / 2;
    for (int frame = 0; frame < 2; ++frame)
    {
        Graphics::ScopedSaveState save(g);
        g.setOrigin(0, frame * fh);
        drawFrame(g, (float) spec.width, (float) fh, frame == 1);
    }
    return image;
}

Image paintThreeStage(const ImageSpec& spec, int value)
{
    return paintTwoFrames(spec, [value](Graphics& g, float w, float h, bool pressed) {
        const float s = w / 120.0f;
        drawPlate(g, {10 * s, 10 * s, w - 20 * s, h - 20 * s}, 12 * s);

        // threaded bushing
        const float cx = w * 0.5f, cy = h * 0.5f, nut = 24 * s;
        ColourGradient bush(Colour(0xff6b6661), cx, cy - nut, Colour(0xff24211f), cx, cy + nut, false);
        g.setGradientFill(bush);
        g.fillEllipse(cx - nut, cy - nut, 2 * nut, 2 * nut);
        g.setColour(Colour(0xff0d0c0b));
        g.drawEllipse(cx - nut, cy - nut, 2 * nut, 2 * nut, 1.5f * s);
        g.setColour(Colour(0xff151312));
        g.fillEllipse(cx - 13 * s, cy - 13 * s, 26 * s, 26 * s);

        // lever: up for value 0, towards the viewer for 1, down for 2
        const float reach = pressed ? 30 * s : 36 * s;
        const float tipY = value == 0 ? cy - reach : value == 2 ? cy + reach : cy;
        const Colour lever = pressed ? Colour(0xffa8a39d) : Colour(0xffd6d2cc);
        if (value != 1)
        {
            Path stem;
            stem.startNewSubPath(cx, cy);
            stem.lineTo(cx, tipY);
            g.setColour(Colours::black.withAlpha(0.4f));
            g.strokePath(stem, PathStrokeType(13 * s, PathStrokeType::curved, PathStrokeType::rounded),
                         AffineTransform::translation(0, 3 * s));
            ColourGradient metal(lever, cx - 6 * s, 0, lever.darker(0.9f), cx + 6 * s, 0, false);
            g.setGradientFill(metal);
            g.strokePath(stem, PathStrokeType(10 * s, PathStrokeType::curved, PathStrokeType::rounded));
        }
        const float ball = value == 1 ? 13 * s : 10 * s;
        ColourGradient tip(lever.brighter(0.3f), cx - ball * 0.4f, tipY - ball * 0.5f, lever.darker(0.8f), cx,
                           tipY + ball, true);
        g.setGradientFill(tip);
        g.fillEllipse(cx - ball, tipY - ball, 2 * ball, 2 * ball);
    });
}

Image paintToggle(const ImageSpec& spec)
{
    return paintTwoFrames(spec, [](Graphics& g, float w, float h, bool on) {
        const float s = w / 120.0f;
        drawPlate(g, {8 * s, 8 * s, w - 16 * s, h - 16 * s}, 14 * s);

        // the cap sits lower when on
        auto cap = Rectangle<float>(22 * s, 22 * s, w - 44 * s, h - 44 * s).translated(0, on ? 2 * s : 0);
        ColourGradient body(Colour(on ? 0xff45413d : 0xff55504b), cap.getX(), cap.getY(), Colour(0xff252220),
                            cap.getX(), cap.getBottom(), false);
        g.setGradientFill(body);
        g.fillRoundedRectangle(cap, 9 * s);
        g.setColour(Colour(0xff0d0c0b));
        g.drawRoundedRectangle(cap, 9 * s, 1.5f * s);

        // lamp window across the cap
        auto lamp = Rectangle<float>(cap.getX() + 12 * s, cap.getY() + 12 * s, cap.getWidth() - 24 * s, 9 * s);
        if (on)
        {
            g.setColour(Colour(style::yellow).withAlpha(0.35f));
            g.fillRoundedRectangle(lamp.expanded(5 * s), 8 * s);
            ColourGradient lit(Colour(0xfffff3c4), lamp.getCentreX(), lamp.getY(), Colour(style::yellow),
                               lamp.getCentreX(), lamp.getBottom(), false);
            g.setGradientFill(lit);
        }
        else
        {
            g.setColour(Colour(0xff1a1816));
        }
        g.fillRoundedRectangle(lamp, 4.5f * s);
    });
}

// An LED dome; level 0 dark, 1 fully lit.
void drawLed(Graphics& g, Rectangle<float> r, float level, Colour lit)
{
    const float cx = r.getCentreX(), cy = r.getCentreY(), rad = r.getWidth() * 0.5f;
    g.setColour(Colour(0xff0c0b0a));
    g.fillEllipse(r);
    const float inner = rad * 0.80f;
    const Colour dark = lit.withMultipliedBrightness(0.22f).withMultipliedSaturation(0.6f);
    const Colour body = dark.interpolatedWith(lit, level);
    ColourGradient dome(body.interpolatedWith(Colours::white, 0.45f * level + 0.1f), cx - inner * 0.3f,
                        cy - inner * 0.4f, body.withMultipliedBrightness(0.75f), cx, cy + inner, true);
    g.setGradientFill(dome);
    g.fillEllipse(cx - inner, cy - inner, 2 * inner, 2 * inner);
    g.setColour(Colours::white.withAlpha(0.25f));
    g.fillEllipse(cx - inner * 0.45f, cy - inner * 0.7f, inner * 0.6f, inner * 0.4f);
}

Image paintLedStrip(const ImageSpec& spec)
{
    const int fh = spec.height / spec.frames;
    return buildStrip(spec, [=](Graphics& g, int k) {
        const float level = spec.frames > 1 ? (float) k / (float) (spec.frames - 1) : 1.0f;
        const float size = (float) std::min(spec.width, fh);
        drawLed(g, Rectangle<float>(size, size).withCentre({spec.width * 0.5f, fh * 0.5f}).reduced(size * 0.04f), level,
                Colour(style::yellow));
    });
}

Image paintGlow(const ImageSpec& spec, Colour colour)
{
    Image image = makeImage(spec.width, spec.height);
    Graphics g(image);
    const float cx = spec.width * 0.5f, cy = spec.height * 0.5f;
    ColourGradient glow(colour.withAlpha(0.75f), cx, cy, colour.withAlpha(0.0f), cx + spec.width * 0.5f, cy, true);
    glow.addColour(0.35, colour.withAlpha(0.35f));
    g.setGradientFill(glow);
    g.fillEllipse(0, 0, (float) spec.width, (float) spec.height);
    return image;
}

Image paintCvLamp(const ImageSpec& spec)
{
    const int fh = spec.height / spec.frames;
    const Colour blue(style::blue);
    return buildStrip(spec, [=](Graphics& g, int k) {
        const float level = (float) k / (float) (spec.frames - 1);
        const float w = (float) spec.width, h = (float) fh;
        auto lamp = Rectangle<float>(w * 0.28f, h * 0.08f, w * 0.44f, h * 0.84f);
        if (level > 0.0f)
        {
            ColourGradient halo(blue.withAlpha(0.45f * level), w * 0.5f, h * 0.5f, blue.withAlpha(0.0f), w * 0.5f,
                                h * 0.02f, true);
            g.setGradientFill(halo);
            g.fillRoundedRectangle(Rectangle<float>(0, 0, w, h), w * 0.5f);
        }
        g.setColour(Colour(0xff0c0b0a));
        g.fillRoundedRectangle(lamp.expanded(4.0f), lamp.getWidth() * 0.5f + 4.0f);
        const Colour off = Colour(0xff17202c);
        const Colour body = off.interpolatedWith(blue, level);
        ColourGradient glass(body.interpolatedWith(Colours::white, 0.55f * level), lamp.getCentreX(), lamp.getCentreY(),
                             body.withMultipliedBrightness(0.7f), lamp.getX(), lamp.getY(), true);
        g.setGradientFill(glass);
        g.fillRoundedRectangle(lamp, lamp.getWidth() * 0.5f);
        g.setColour(Colours::white.withAlpha(0.18f));
        g.fillRoundedRectangle(lamp.getX() + lamp.getWidth() * 0.2f, lamp.getY() + 10.0f, lamp.getWidth() * 0.18f,
                               lamp.getHeight() * 0.5f, lamp.getWidth() * 0.09f);
    });
}

Image paintSourceButton(const ImageSpec& spec)
{
    return paintTwoFrames(spec, [](Graphics& g, float w, float h, bool down) {
        auto r = Rectangle<float>(w, h).reduced(w * 0.08f);
        g.setColour(Colour(0xff0d0c0b));
        g.fillEllipse(r);
        auto cap = r.reduced(w * 0.06f);
        ColourGradient body(Colour(down ? 0xff6a5a24 : 0xff4c4844), cap.getCentreX(), cap.getY(),
                            Colour(down ? 0xff3b3216 : 0xff262321), cap.getCentreX(), cap.getBottom(), false);
        g.setGradientFill(body);
        g.fillEllipse(cap);
        // a small wave: what a modulation source sends
        Path wave;
        const float x0 = cap.getX() + cap.getWidth() * 0.22f, x1 = cap.getRight() - cap.getWidth() * 0.22f;
        for (int i = 0; i <= 24; ++i)
        {
            const float t = (float) i / 24.0f;
            const Point<float> p(x0 + (x1 - x0) * t,
                                 cap.getCentreY() - std::sin(t * MathConstants<float>::twoPi) * cap.getHeight() * 0.16f);
            if (i == 0)
                wave.startNewSubPath(p);
            else
                wave.lineTo(p);
        }
        g.setColour(down ? Colour(style::yellow) : Colour(ZNColours::text));
        g.strokePath(wave, PathStrokeType(w * 0.045f, PathStrokeType::curved, PathStrokeType::rounded));
    });
}

Image paintMeterModeButton(const ImageSpec& spec)
{
    return paintTwoFrames(spec, [](Graphics& g, float w, float h, bool on) {
        auto pill = Rectangle<float>(w, h).reduced(6.0f, 10.0f);
        g.setColour(Colour(0xff0d0c0b));
        g.fillRoundedRectangle(pill, pill.getHeight() * 0.5f);
        g.setColour(Colour(ZNColours::panel));
        g.fillRoundedRectangle(pill.reduced(3.0f), pill.getHeight() * 0.5f - 3.0f);
        auto knob = pill.reduced(6.0f).withWidth(pill.getWidth() * 0.5f - 6.0f);
        if (on)
            knob.setX(pill.getRight() - 6.0f - knob.getWidth());
        ColourGradient body(Colour(0xffd6d2cc), knob.getCentreX(), knob.getY(), Colour(0xff8e8984), knob.getCentreX(),
                            knob.getBottom(), false);
        g.setGradientFill(body);
        g.fillRoundedRectangle(knob, knob.getHeight() * 0.5f);
    });
}

Image paintFaderCap(const ImageSpec& spec)
{
    Image image = makeImage(spec.width, spec.height);
    Graphics g(image);
    const float w = (float) spec.width, h = (float) spec.height;
    auto cap = Rectangle<float>(w, h).reduced(w * 0.06f, h * 0.05f);
    g.setColour(Colours::black.withAlpha(0.5f));
    g.fillRoundedRectangle(cap.translated(0, 6.0f), 14.0f);
    ColourGradient body(Colour(0xff5c5853), cap.getX(), cap.getY(), Colour(0xff22201e), cap.getX(), cap.getBottom(),
                        false);
    body.addColour(0.48, Colour(0xff3a3633));
    body.addColour(0.52, Colour(0xff2c2926));
    g.setGradientFill(body);
    g.fillRoundedRectangle(cap, 14.0f);
    g.setColour(Colour(0xff0d0c0b));
    g.drawRoundedRectangle(cap, 14.0f, 2.0f);
    // grip ridges above and below the centre line
    for (int i = 1; i <= 4; ++i)
    {
        for (int side = -1; side <= 1; side += 2)
        {
            const float y = cap.getCentreY() + side * (i * cap.getHeight() * 0.09f + 6.0f);
            g.setColour(Colour(0xff151312));
            g.drawLine(cap.getX() + 16, y, cap.getRight() - 16, y, 3.0f);
            g.setColour(Colours::white.withAlpha(0.10f));
            g.drawLine(cap.getX() + 16, y + 2.5f, cap.getRight() - 16, y + 2.5f, 1.0f);
        }
    }
    g.setColour(Colour(ZNColours::brightText));
    g.fillRoundedRectangle(cap.getX() + 8, cap.getCentreY() - 3.0f, cap.getWidth() - 16, 6.0f, 3.0f);
    return image;
}

// ------------------------------------------------------------------------------ meters
// The large meters: needle frames 542 × 270 with the pivot near the bottom middle; the faces draw
// the scales for the same geometry, mapped into the meters' windows.
constexpr float kNeedleSwing = 0.87f; // radians either side of vertical
const Point<float> kPivot{271.0f, 250.0f};
constexpr float kNeedleLength = 205.0f;
constexpr float kMeterTextHeight = 66.0f;

float needleAngle(float proportion)
{
    return -kNeedleSwing + 2.0f * kNeedleSwing * proportion;
}

struct ScaleMark
{
    float proportion;
    const char* text;
    bool major;
};

void drawMeterScale(Graphics& g, const std::vector<ScaleMark>& marks, float redFrom, const String& caption)
{
    // arc
    Path arc;
    arc.addCentredArc(kPivot.x, kPivot.y, 190, 190, 0.0f, needleAngle(0), needleAngle(1), true);
    g.setColour(Colour(0xff6f6a64));
    g.strokePath(arc, PathStrokeType(2.0f));
    if (redFrom < 1.0f)
    {
        Path red;
        red.addCentredArc(kPivot.x, kPivot.y, 194, 194, 0.0f, needleAngle(redFrom), needleAngle(1), true);
        g.setColour(Colour(style::red));
        g.strokePath(red, PathStrokeType(8.0f));
    }
    // The face is shown at a quarter of its size at the editor's default size: its texts are as
    // large as the window allows (about 8 px capitals there), so only a few marks carry numbers.
    g.setFont(fontForStyle("Book", kMeterTextHeight));
    for (const auto& m : marks)
    {
        const float a = needleAngle(m.proportion);
        const float inner = m.major ? 172.0f : 180.0f;
        g.setColour(m.proportion >= redFrom ? Colour(style::red) : Colour(ZNColours::text));
        g.drawLine(Line<float>(polar(kPivot.x, kPivot.y, inner, a), polar(kPivot.x, kPivot.y, 198, a)),
                   m.major ? 3.0f : 2.0f);
        if (m.text != nullptr && *m.text != 0)
        {
            // A true minus sign: a hyphen is too thin to survive the face's reduction.
            const String text = String(m.text).replace("-", String::charToString((juce_wchar) 0x2212));
            const auto p = polar(kPivot.x, kPivot.y, 240, a);
            g.drawText(text, Rectangle<float>(150, kMeterTextHeight).withCentre(p), Justification::centred, false);
        }
    }
    g.setColour(Colour(ZNColours::grey));
    g.setFont(fontForStyle("Bold", kMeterTextHeight));
    // Below the arc's ends, where only the needle's foot passes.
    g.drawFittedText(caption, Rectangle<float>(kPivot.x - 260, kPivot.y - 100, 520, kMeterTextHeight).toNearestInt(),
                     Justification::centred, 1, 1.0f);
}

// A mark's text: a number to print (a major tick), null (a major tick without a number) or ""
// (a minor tick).
std::vector<ScaleMark> decibelMarks(float low, float high, std::initializer_list<std::pair<float, const char*>> list)
{
    std::vector<ScaleMark> marks;
    for (const auto& [db, text] : list)
        marks.push_back({(db - low) / (high - low), text, text == nullptr || *text != 0});
    return marks;
}

Image paintMeterFace(const ImageSpec& spec, int variant)
{
    Image image = makeImage(spec.width, spec.height);
    Graphics g(image);
    const float w = (float) spec.width, h = (float) spec.height;
    // bezel and window
    ColourGradient bezel(Colour(0xff2a2724), 0, 0, Colour(0xff141312), 0, h, false);
    g.setGradientFill(bezel);
    g.fillRoundedRectangle(0, 0, w, h, 24.0f);
    g.setColour(Colour(ZNColours::nearBlack));
    g.drawRoundedRectangle(1, 1, w - 2, h - 2, 24.0f, 2.0f);

    // the meters' windows: (65, 55) and (384, 55) units from the face's corner, 270 × 125 units
    const Rectangle<float> windows[2] = {{130, 110, 540, 250}, {768, 110, 540, 250}};
    for (int side = 0; side < 2; ++side)
    {
        const auto r = windows[side];
        ColourGradient glass(Colour(0xff24211e), r.getCentreX(), r.getBottom(), Colour(0xff181614), r.getCentreX(),
                             r.getY() - 80, true);
        g.setGradientFill(glass);
        g.fillRoundedRectangle(r.withTop(24).withBottom(h - 6), 18.0f);
        g.setColour(Colours::black.withAlpha(0.6f));
        g.drawRoundedRectangle(r.withTop(24).withBottom(h - 6), 18.0f, 2.0f);

        Graphics::ScopedSaveState save(g);
        g.addTransform(AffineTransform::scale(r.getWidth() / 542.0f, r.getHeight() / 270.0f).translated(r.getX(), r.getY()));
        if (variant == 0)
        {
            drawMeterScale(g,
                           decibelMarks(-60, 12, {{-60, "-60"}, {-48, nullptr}, {-36, nullptr}, {-24, "-24"},
                                                  {-18, nullptr}, {-12, nullptr}, {-6, nullptr}, {-3, nullptr},
                                                  {0, "0"}, {3, nullptr}, {6, nullptr}, {12, "+12"}}),
                           60.0f / 72.0f, side == 0 ? "LEFT dB" : "RIGHT dB");
        }
        else if (side == 0)
        {
            drawMeterScale(g,
                           decibelMarks(-1, 1, {{-1, "-1"}, {-0.75f, ""}, {-0.5f, nullptr}, {-0.25f, ""}, {0, "0"},
                                                {0.25f, ""}, {0.5f, nullptr}, {0.75f, ""}, {1, "+1"}}),
                           2.0f, "CORRELATION");
        }
        else
        {
            drawMeterScale(g,
                           decibelMarks(-20, 0, {{-20, "-20"}, {-17.5f, ""}, {-15, nullptr}, {-12.5f, ""}, {-10, "-10"},
                                                 {-7.5f, ""}, {-5, nullptr}, {-2.5f, ""}, {0, "0"}}),
                           2.0f, "GAIN REDUCTION dB");
        }
    }
    return image;
}

Image paintVuMeter(const ImageSpec& spec)
{
    const int fh = spec.height / spec.frames;
    const float sy = fh / 270.0f, sx = spec.width / 542.0f;
    return buildStrip(spec, [=](Graphics& g, int k) {
        g.addTransform(AffineTransform::scale(sx, sy));
        const float a = needleAngle((float) k / (float) spec.frames);
        const auto tip = polar(kPivot.x, kPivot.y, kNeedleLength, a);
        const auto tail = polar(kPivot.x, kPivot.y, 26.0f, a);
        g.setColour(Colours::black.withAlpha(0.35f));
        g.drawLine(Line<float>(tail.translated(3, 4), tip.translated(3, 4)), 4.0f);
        g.setColour(Colour(0xfff4f1ea));
        g.drawLine(Line<float>(tail, tip), 3.0f);
        g.setColour(Colour(style::red));
        g.drawLine(Line<float>(polar(kPivot.x, kPivot.y, kNeedleLength - 40, a), tip), 3.0f);
        ColourGradient hub(Colour(0xff5c5853), kPivot.x, kPivot.y - 12, Colour(0xff1a1817), kPivot.x, kPivot.y + 12, false);
        g.setGradientFill(hub);
        g.fillEllipse(kPivot.x - 12, kPivot.y - 12, 24, 24);
    });
}

Image paintThinMeter(const ImageSpec& spec)
{
    const int fh = spec.height / spec.frames;
    constexpr int segments = 30;
    const float w = (float) spec.width, segH = (fh - 4.0f) / segments;
    auto litSegments = [=](int k) { return (int) std::round((float) k / (float) spec.frames * segments); };
    return buildStrip(
        spec,
        [=](Graphics& g, int k) {
            const int lit = litSegments(k);
            g.setColour(Colour(0xff0c0b0a));
            g.fillRect(0.0f, 0.0f, w, (float) fh);
            for (int i = 0; i < segments; ++i)
            {
                // segment i from the bottom covers up to this many dB on the −60..12 scale
                const float db = -60.0f + 72.0f * (float) (i + 1) / segments;
                const Colour colour = db > 0.0f ? Colour(style::red) : db > -6.0f ? Colour(style::yellow) : Colour(style::green);
                const float y = fh - 2.0f - (i + 1) * segH;
                g.setColour(i < lit ? colour : colour.withMultipliedBrightness(0.22f).withMultipliedSaturation(0.5f));
                g.fillRoundedRectangle(3.0f, y + 1.0f, w - 6.0f, segH - 2.0f, 1.5f);
            }
        },
        litSegments);
}

// ------------------------------------------------------------------------------ keys
Image paintKeyBackground(const ImageSpec& spec, int variant)
{
    Image image = makeImage(spec.width, spec.height);
    Graphics g(image);
    const float w = (float) spec.width, h = (float) spec.height;
    auto key = Rectangle<float>(w, h).reduced(4.0f, 0.0f).withTrimmedBottom(2.0f);
    const bool white = variant == 0;
    ColourGradient body(Colour(white ? 0xff3d3a36 : 0xff24221f), 0, 0, Colour(white ? 0xff2d2a26 : 0xff171514), 0, h,
                        false);
    g.setGradientFill(body);
    Path p;
    p.addRoundedRectangle(key.getX(), key.getY(), key.getWidth(), key.getHeight(), 10.0f, 10.0f, false, false, true, true);
    g.fillPath(p);
    g.setColour(Colour(ZNColours::nearBlack));
    g.strokePath(p, PathStrokeType(2.0f));
    return image;
}

Image paintKeyLevel(const ImageSpec& spec, int)
{
    // The key look-and-feel draws this image 35 units below the key's top at rest and lifts it by
    // the key's height at full pressure, so only the bottom 35 rows may hold anything: a glowing
    // bar that rises from below the key as it is pressed harder.
    Image image = makeImage(spec.width, spec.height);
    Graphics g(image);
    const float w = (float) spec.width, h = (float) spec.height, band = 35.0f;
    const Colour yellow(style::yellow);
    ColourGradient trail(yellow.withAlpha(0.55f), 0, h - band + 5.0f, yellow.withAlpha(0.0f), 0, h, false);
    g.setGradientFill(trail);
    g.fillRect(4.0f, h - band + 5.0f, w - 8.0f, band - 5.0f);
    g.setColour(yellow);
    g.fillRoundedRectangle(4.0f, h - band, w - 8.0f, 6.0f, 3.0f);
    return image;
}

Image paintKeyOverlay(const ImageSpec& spec)
{
    Image image = makeImage(spec.width, spec.height);
    Graphics g(image);
    const float w = (float) spec.width, h = (float) spec.height;
    // shadow of the key above at the top, light edges on the sides, a lip at the front
    ColourGradient top(Colours::black.withAlpha(0.55f), 0, 0, Colours::black.withAlpha(0.0f), 0, 34, false);
    g.setGradientFill(top);
    g.fillRect(0.0f, 0.0f, w, 34.0f);
    g.setColour(Colours::white.withAlpha(0.07f));
    g.fillRect(5.0f, 0.0f, 2.0f, h - 12.0f);
    g.setColour(Colours::black.withAlpha(0.35f));
    g.fillRect(w - 7.0f, 0.0f, 2.0f, h - 12.0f);
    ColourGradient lip(Colours::white.withAlpha(0.0f), 0, h - 30, Colours::white.withAlpha(0.10f), 0, h - 6, false);
    g.setGradientFill(lip);
    g.fillRect(6.0f, h - 30.0f, w - 12.0f, 24.0f);
    return image;
}
} // namespace

void drawKnobFrame(Graphics& g, float cx, float cy, float radius, float position, int variant)
{
    const int size = std::max(8, (int) std::ceil(radius * 2.0f));
    Image frame = knobBody(size, variant);
    {
        Graphics fg(frame);
        drawKnobMarkings(fg, size * 0.5f, size / 200.0f, position, variant);
    }
    g.drawImage(frame, Rectangle<float>(radius * 2, radius * 2).withCentre({cx, cy}));
}

Image paintControl(const Entry& e)
{
    switch (e.kind)
    {
        case Kind::knob: return paintKnobStrip(e.spec, e.variant);
        case Kind::indicator: return paintIndicator(e.spec);
        case Kind::threeStage: return paintThreeStage(e.spec, e.variant);
        case Kind::toggle: return paintToggle(e.spec);
        case Kind::led: return paintLedStrip(e.spec);
        case Kind::ledGlow: return paintGlow(e.spec, Colour(style::yellow));
        case Kind::cvLamp: return paintCvLamp(e.spec);
        case Kind::sourceButton: return paintSourceButton(e.spec);
        case Kind::meterModeButton: return paintMeterModeButton(e.spec);
        case Kind::faderCap: return paintFaderCap(e.spec);
        case Kind::meterFace: return paintMeterFace(e.spec, e.variant);
        case Kind::thinMeter: return paintThinMeter(e.spec);
        case Kind::vuMeter: return paintVuMeter(e.spec);
        case Kind::keyBackground: return paintKeyBackground(e.spec, e.variant);
        case Kind::keyLevel: return paintKeyLevel(e.spec, e.variant);
        case Kind::keyOverlay: return paintKeyOverlay(e.spec);
        default: return {};
    }
}
} // namespace velmora::art::detail
