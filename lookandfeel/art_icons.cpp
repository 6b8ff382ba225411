// Painters for icons and illustrations: the menu and preset-bar strips (outline above, filled
// below), stars, badge, check boxes, the preview toggle, the logo, the welcome illustrations and
// the pack thumbnails.

#include "lookandfeel/art_painters.h"
#include "lookandfeel/art_style.h"
#include "lookandfeel/zn_look_and_feel.h"

#include <cmath>

namespace velmora::art::detail
{
using namespace juce;

namespace
{
// Lays the text out on a baseline at the origin, turns the glyphs into outlines and scales those
// into the box with their proportions kept. The font height of 100 therefore has no effect on the
// final size; only the box decides it.
Path textPath(const String& text, const String& style, Rectangle<float> box)
{
    GlyphArrangement glyphs;
    glyphs.addLineOfText(fontForStyle(style, 100.0f), text, 0, 0);
    Path p;
    glyphs.createPath(p);
    p.applyTransform(p.getTransformToScaleToFit(box, true));
    return p;
}

// The points of a five-pointed star don't fill the circle they lie on: for a width of 84 the outer
// radius is 42, but the star is only about 80 wide and 76 high, and sits high. The second fit
// enlarges it until it spans the box's width and centres it.
Path starPath(Rectangle<float> box)
{
    Path p;
    p.addStar(box.getCentre(), 5, box.getWidth() * 0.21f, box.getWidth() * 0.5f);
    p.applyTransform(p.getTransformToScaleToFit(box, true));
    return p;
}

// Icon shapes in a 100 × 100 box. Closed shapes are outlined in the first frame and filled in the
// second; open shapes are stroked in both.
Path iconPath(int icon, bool& closed)
{
    Path p;
    // Closed is the default, so each open shape has to reset the flag in its own case. The cases
    // that return early leave it true.
    closed = true;
    switch (icon)
    {
        case Icon::bell:
            p.startNewSubPath(50, 12);
            p.cubicTo(28, 12, 24, 32, 24, 48);
            p.lineTo(24, 64);
            p.lineTo(14, 76);
            p.lineTo(86, 76);
            p.lineTo(76, 64);
            p.lineTo(76, 48);
            p.cubicTo(76, 32, 72, 12, 50, 12);
            p.closeSubPath();
            p.addEllipse(41, 80, 18, 12);
            break;
        case Icon::undo:
        case Icon::redo:
            closed = false;
            p.startNewSubPath(30, 30);
            p.lineTo(62, 30);
            p.cubicTo(80, 30, 88, 44, 88, 56);
            p.cubicTo(88, 70, 78, 80, 62, 80);
            p.lineTo(36, 80);
            // The arrowhead is a subpath of its own, with its point at the shaft's left end, so
            // the stroke draws it as an open angle rather than joining it to the curve.
            p.startNewSubPath(44, 14);
            p.lineTo(28, 30);
            p.lineTo(44, 46);
            // Redo is the undo shape mirrored about x = 50: the arrow's point moves from x = 28 to
            // x = 72.
            if (icon == Icon::redo)
                p.applyTransform(AffineTransform::scale(-1.0f, 1.0f, 50.0f, 50.0f));
            break;
        case Icon::letters: return textPath("CV", "Bold", {10, 22, 80, 56});
        case Icon::gear:
        {
            // Each tooth and each gap takes one of 16 equal steps of 22.5 degrees. Even steps run
            // at radius 44 and odd ones at 34. Step 0 spans −11.25 to +11.25 degrees, which
            // centres a tooth at 12 o'clock.
            const int teeth = 8;
            for (int i = 0; i < teeth * 2; ++i)
            {
                const float a0 = (i - 0.5f) * MathConstants<float>::pi / teeth;
                const float a1 = (i + 0.5f) * MathConstants<float>::pi / teeth;
                const float r = (i % 2 == 0) ? 44.0f : 34.0f;
                const Point<float> q0(50 + r * std::sin(a0), 50 - r * std::cos(a0));
                const Point<float> q1(50 + r * std::sin(a1), 50 - r * std::cos(a1));
                if (i == 0)
                    p.startNewSubPath(q0);
                else
                    p.lineTo(q0);
                // Both ends of a step have the same radius, so this line forms the flat top of a
                // tooth or the floor of a gap; the line to the next q0 is the flank.
                p.lineTo(q1);
            }
            p.closeSubPath();
            p.addEllipse(36, 36, 28, 28);
            // With even-odd filling the inner ellipse becomes a hole whichever way it was drawn.
            // Non-zero winding could fill the hub solid.
            p.setUsingNonZeroWinding(false);
            break;
        }
        case Icon::question: return textPath("?", "Bold", {22, 8, 56, 84});
        case Icon::boxedM:
        case Icon::boxedSigma:
        {
            // The three layers rely on the even-odd rule set below: the outer square fills, the
            // inner one cuts it back to a frame 8 units wide, and the letter, being a third layer,
            // fills again.
            p.addRoundedRectangle(8, 8, 84, 84, 14);
            p.addRoundedRectangle(16, 16, 68, 68, 8);
            // The bytes must go through CharPointer_UTF8, because a plain char literal given to
            // String is taken as ASCII.
            p.addPath(textPath(icon == Icon::boxedM ? "M" : String(CharPointer_UTF8("\xce\xa3")), "Bold", {26, 26, 48, 48}));
            p.setUsingNonZeroWinding(false);
            break;
        }
        case Icon::floppy:
        case Icon::floppyPlus:
            p.startNewSubPath(12, 12);
            p.lineTo(74, 12);
            p.lineTo(88, 26);
            p.lineTo(88, 88);
            p.lineTo(12, 88);
            p.closeSubPath();
            // The rectangle at the top edge and the one at the bottom lie within the body, so the
            // even-odd rule cuts them out of the filled disk. In the outline frame they appear as
            // lines.
            p.addRectangle(28, 12, 36, 24);
            p.addRoundedRectangle(24, 52, 52, 36, 4);
            if (icon == Icon::floppyPlus)
            {
                p.addRectangle(47, 58, 6, 24);
                p.addRectangle(38, 67, 24, 6);
            }
            p.setUsingNonZeroWinding(false);
            break;
        case Icon::cross:
            closed = false;
            p.startNewSubPath(24, 24);
            p.lineTo(76, 76);
            p.startNewSubPath(76, 24);
            p.lineTo(24, 76);
            break;
        case Icon::menuLines:
            closed = false;
            for (float y : {26.0f, 50.0f, 74.0f})
            {
                p.startNewSubPath(16, y);
                p.lineTo(84, y);
            }
            break;
        case Icon::chevronLeft:
            closed = false;
            p.startNewSubPath(62, 18);
            p.lineTo(30, 50);
            p.lineTo(62, 82);
            break;
        case Icon::chevronRight:
            closed = false;
            p.startNewSubPath(38, 18);
            p.lineTo(70, 50);
            p.lineTo(38, 82);
            break;
        case Icon::chevronDownIcon:
            closed = false;
            p.startNewSubPath(18, 30);
            p.lineTo(50, 66);
            p.lineTo(82, 30);
            break;
        case Icon::starIcon: return starPath({8, 8, 84, 84});
        case Icon::fourSquares:
            // The squares span 14 to 46 and 54 to 86, leaving a gap of 8. The 6-unit outline
            // spreads 3 to either side of each edge, so 2 units stay clear between neighbours.
            for (float x : {14.0f, 54.0f})
                for (float y : {14.0f, 54.0f})
                    p.addRoundedRectangle(x, y, 32, 32, 6);
            break;
        case Icon::exportBox:
            closed = false;
            p.startNewSubPath(34, 40);
            p.lineTo(18, 40);
            p.lineTo(18, 88);
            p.lineTo(82, 88);
            p.lineTo(82, 40);
            p.lineTo(66, 40);
            // The shaft starts inside the box and leaves through the open top between x = 34 and x
            // = 66. Shaft and head are separate subpaths that meet at (50, 10).
            p.startNewSubPath(50, 64);
            p.lineTo(50, 10);
            p.startNewSubPath(34, 26);
            p.lineTo(50, 10);
            p.lineTo(66, 26);
            break;
        case Icon::bin:
            p.addRoundedRectangle(14, 20, 72, 10, 3);
            p.addRoundedRectangle(38, 10, 24, 12, 3);
            p.startNewSubPath(22, 34);
            p.lineTo(78, 34);
            p.lineTo(72, 90);
            p.lineTo(28, 90);
            p.closeSubPath();
            // The slots are 4 wide and begin at 37, 48 and 59, which makes them symmetrical about
            // x = 50. The even-odd rule turns them into holes in the filled body.
            for (float x : {38.0f, 49.0f, 60.0f})
                p.addRoundedRectangle(x - 1, 44, 4, 36, 2);
            p.setUsingNonZeroWinding(false);
            break;
        case Icon::magnifier:
            // The lens is a closed ellipse, yet the shape is marked open so that it stays a ring
            // in both frames instead of filling to a disc. The handle begins just outside the
            // circle, near enough for the thick stroke to join them.
            closed = false;
            p.addEllipse(14, 14, 52, 52);
            p.startNewSubPath(60, 60);
            p.lineTo(86, 86);
            break;
        case Icon::bag:
            // Marked open although the body's outline is closed: filling would hide the part of
            // the handle that runs down inside the body, from y = 32 to y = 40.
            closed = false;
            p.startNewSubPath(16, 32);
            p.lineTo(84, 32);
            p.lineTo(80, 90);
            p.lineTo(20, 90);
            p.closeSubPath();
            p.startNewSubPath(34, 40);
            p.lineTo(34, 24);
            p.cubicTo(34, 8, 66, 8, 66, 24);
            p.lineTo(66, 40);
            break;
        // An unknown index gives an empty path, so nothing is drawn.
        default: break;
    }
    return p;
}

// Maps the 100-unit shape from iconPath onto the box and either fills or strokes it. The filled
// flag matters only for closed shapes: open ones are stroked and the text glyphs are filled
// whatever it says.
void drawIcon(Graphics& g, int icon, Rectangle<float> box, bool filled, Colour colour)
{
    bool closed = true;
    Path p = iconPath(icon, closed);
    // The shorter side sets the scale, so a box that isn't square keeps the icon's proportions and
    // centres it. A box of 26 × 36 gives 0.26, an icon box 26 pixels across.
    const float scale = std::min(box.getWidth(), box.getHeight()) / 100.0f;
    const auto t = AffineTransform::scale(scale).translated(box.getCentreX() - 50 * scale, box.getCentreY() - 50 * scale);
    g.setColour(colour);
    const bool glyph = icon == Icon::letters || icon == Icon::question;
    // The stroke's transform moves the path's points but doesn't thicken the line, so the width is
    // multiplied by the scale by hand: at 0.5, a closed shape gets 3 pixels and an open one 4.5.
    // Open shapes get the heavier line because they have no fill to give them weight.
    if (glyph || (closed && filled))
        g.fillPath(p, t);
    else
        g.strokePath(p, PathStrokeType((closed ? 6.0f : 9.0f) * scale, PathStrokeType::curved, PathStrokeType::rounded), t);
}

// Draws the icon once per frame, off above on. The state shows in the colour for every icon, and
// for closed shapes in the fill as well, so open shapes differ by colour alone.
Image paintIconStrip(const ImageSpec& spec, int icon)
{
    Image image = makeImage(spec.width, spec.height);
    Graphics g(image);
    const int fh = spec.height / 2;
    for (int frame = 0; frame < 2; ++frame)
    {
        const auto frameArea = Rectangle<float>(0, (float) (frame * fh), (float) spec.width, (float) fh);
        // The 78 % leaves a margin for strokes that spread past the shape's own edge: in a frame
        // 100 pixels square the box is 78, with 11 pixels free on each side.
        const float side = std::min(frameArea.getWidth(), frameArea.getHeight()) * 0.78f;
        const auto box = Rectangle<float>(side, side).withCentre(frameArea.getCentre());
        const bool on = frame == 1;
        const Colour colour = on ? (icon == Icon::bin ? Colour(style::red) : Colour(style::yellow)) : Colour(ZNColours::text);
        drawIcon(g, icon, box, on, colour);
    }
    return image;
}

// One frame in the resting look only: closed shapes come out as outlines, never filled.
Image paintSingleIcon(const ImageSpec& spec, int icon)
{
    Image image = makeImage(spec.width, spec.height);
    Graphics g(image);
    const auto area = Rectangle<float>((float) spec.width, (float) spec.height);
    // The down chevron covers just 18 to 82 by 30 to 66 of its 100 units, so it has its own margin
    // and can use the full side.
    const float side = std::min(area.getWidth(), area.getHeight()) * (icon == Icon::chevronDownIcon ? 1.0f : 0.92f);
    drawIcon(g, icon, Rectangle<float>(side, side).withCentre(area.getCentre()), false, Colour(ZNColours::text));
    return image;
}

Image paintStar(const ImageSpec& spec, bool filled)
{
    Image image = makeImage(spec.width, spec.height);
    Graphics g(image);
    // The outline is centred on the star's edge and reaches 1.5 pixels beyond it, which the inset
    // of 4 absorbs. The curved joints matter here too, as mitred ones would stick out further at
    // the sharp points.
    const auto area = Rectangle<float>((float) spec.width, (float) spec.height).reduced(4.0f);
    const Path star = starPath(area);
    if (filled)
    {
        g.setColour(Colour(style::yellow));
        g.fillPath(star);
    }
    else
    {
        g.setColour(Colour(ZNColours::text));
        g.strokePath(star, PathStrokeType(3.0f, PathStrokeType::curved, PathStrokeType::rounded));
    }
    return image;
}

Image paintBadge(const ImageSpec& spec)
{
    Image image = makeImage(spec.width, spec.height);
    Graphics g(image);
    const auto area = Rectangle<float>((float) spec.width, (float) spec.height);
    g.setColour(Colour(ZNColours::accent));
    g.fillRoundedRectangle(area, 5.0f);
    g.setColour(Colour(ZNColours::brightText));
    g.fillPath(textPath("F", "Bold", area.reduced(5.0f)));
    return image;
}

Image paintCheckbox(const ImageSpec& spec, bool checked)
{
    Image image = makeImage(spec.width, spec.height);
    Graphics g(image);
    // These are fixed pixels that don't follow the spec: the box ends at x = 33 and y = 35, so the
    // image must be at least that large to show it whole.
    const auto box = Rectangle<float>(3.0f, 5.0f, 30.0f, 30.0f);
    if (checked)
    {
        g.setColour(Colour(ZNColours::text));
        g.fillRoundedRectangle(box, 5.0f);
        Path tick;
        // With the box above, the tick runs from (10, 20) down to (16, 27) and up to (27, 13).
        tick.startNewSubPath(box.getX() + 7, box.getCentreY());
        tick.lineTo(box.getX() + 13, box.getBottom() - 8);
        tick.lineTo(box.getRight() - 6, box.getY() + 8);
        g.setColour(Colour(style::panel));
        g.strokePath(tick, PathStrokeType(3.5f, PathStrokeType::curved, PathStrokeType::rounded));
    }
    else
    {
        g.setColour(Colour(ZNColours::text));
        // Inset by half the line width, so the outer edge of the outline falls on the edge of the
        // filled box and the control doesn't change size when checked.
        g.drawRoundedRectangle(box.reduced(1.0f), 5.0f, 2.0f);
    }
    return image;
}

Image paintPreviewToggle(const ImageSpec& spec)
{
    Image image = makeImage(spec.width, spec.height);
    Graphics g(image);
    const int fh = spec.height / 2;
    for (int frame = 0; frame < 2; ++frame)
    {
        const bool on = frame == 1;
        const auto box = Rectangle<float>(0, (float) (frame * fh), (float) spec.width, (float) fh).reduced(6.0f);
        g.setColour(on ? Colour(style::green) : Colour(ZNColours::accent));
        g.fillRoundedRectangle(box, 18.0f);
        Path play;
        const auto c = box.getCentre();
        // The triangle reaches 16 pixels left of the centre but 22 right, because its weight lies
        // towards its flat left side and an evenly placed one would look shifted to the left.
        play.addTriangle(c.x - 16, c.y - 22, c.x - 16, c.y + 22, c.x + 22, c.y);
        g.setColour(on ? Colours::black : Colours::white);
        g.fillPath(play);
    }
    return image;
}

// The logo on a rounded square filling a size × size image: the editor's logo at 128 and the
// application's icon at every size the desktop asks for.
Image paintLogoSquare(int size)
{
    Image image = makeImage(size, size);
    Graphics g(image);
    const float s = (float) size;
    // Every measure below is a share of the size, so the logo keeps its look at any scale. At 128
    // the margin is 8, the square 112, the corner radius 22 and the stroke 11.2.
    const auto area = Rectangle<float>(s, s).reduced(s / 16.0f);
    g.setColour(Colour(style::panel));
    g.fillRoundedRectangle(area, s * 22.0f / 128.0f);
    // a V drawn as one low, heavy wave
    Path v;
    const auto r = area.reduced(area.getWidth() * 0.2f);
    v.startNewSubPath(r.getX(), r.getY());
    // Each control point has the same y as the end it belongs to, so the curve is level at both
    // tips and at the bottom, where the two mirrored halves join without a corner.
    v.cubicTo(r.getX() + r.getWidth() * 0.25f, r.getY(), r.getX() + r.getWidth() * 0.35f, r.getBottom(), r.getCentreX(),
              r.getBottom());
    v.cubicTo(r.getX() + r.getWidth() * 0.65f, r.getBottom(), r.getX() + r.getWidth() * 0.75f, r.getY(), r.getRight(),
              r.getY());
    g.setColour(Colour(style::yellow));
    g.strokePath(v, PathStrokeType(area.getWidth() * 0.1f, PathStrokeType::curved, PathStrokeType::rounded));
    return image;
}

// Only the width counts: the result is square even if the spec's height differs.
Image paintLogo(const ImageSpec& spec) { return paintLogoSquare(spec.width); }

// ------------------------------------------------------------------------------ welcome pages
void drawMiniPanel(Graphics& g, Rectangle<float> r, const String& title)
{
    g.setColour(Colour(style::panel));
    g.fillRoundedRectangle(r, 10.0f);
    g.setColour(Colour(0xff3a3632));
    g.drawRoundedRectangle(r, 10.0f, 1.5f);
    g.setColour(Colour(ZNColours::text));
    g.setFont(fontForStyle("Bold", 15.0f));
    g.drawText(title, r.reduced(12.0f, 6.0f).withHeight(20.0f), Justification::centredLeft, false);
}

// Goes through drawKnobFrame, which paints the same body and markings as the knob strips, so the
// illustrations follow any change to the knobs. Each call renders a whole knob afresh into an
// image of its own.
void drawMiniKnob(Graphics& g, Point<float> c, float radius, float position, int variant)
{
    drawKnobFrame(g, c.x, c.y, radius, position, variant);
}

// Draws four arcs outside the given radius, 7 pixels apart and 4 thick, which leaves 3 pixels
// between them. Each starts 0.5 radians later and runs 0.35 longer than the one inside it. For a
// radius of 78 they lie at 84, 91, 98 and 105.
void drawModRings(Graphics& g, Point<float> c, float radius)
{
    for (int k = 0; k < 4; ++k)
    {
        Path arc;
        const float r = radius + 6.0f + 7.0f * k;
        const float start = -2.0f + 0.5f * k;
        arc.addCentredArc(c.x, c.y, r, r, 0.0f, start, start + 1.2f + 0.35f * k, true);
        g.setColour(modulationColour(k + 1));
        g.strokePath(arc, PathStrokeType(4.0f, PathStrokeType::curved, PathStrokeType::rounded));
    }
}

void drawArrow(Graphics& g, Point<float> from, Point<float> control, Point<float> to)
{
    Path p;
    p.startNewSubPath(from);
    p.quadraticTo(control, to);
    g.setColour(Colour(ZNColours::brightText));
    g.strokePath(p, PathStrokeType(4.0f, PathStrokeType::curved, PathStrokeType::rounded));
    // A quadratic curve arrives along the line from its control point to its end, so that
    // direction aims the head. The control point must differ from the end, or the angle falls back
    // to 0 and the head points right.
    const auto dir = (to - control);
    const float a = std::atan2(dir.y, dir.x);
    Path head;
    // The head is built with its tip at the origin, pointing right, so that the rotation turns it
    // about the tip and the translation then puts the tip exactly on the end point.
    head.addTriangle(0, 0, -18, -9, -18, 9);
    g.fillPath(head, AffineTransform::rotation(a).translated(to));
}

// Only the background follows the spec. The drawings use absolute pixels and reach x = 690 and y =
// 416, so a smaller image would cut them off. Any page other than 0, 1 or 2 gets the last drawing.
Image paintWelcome(const ImageSpec& spec, int page)
{
    Image image = makeImage(spec.width, spec.height);
    Graphics g(image);
    const auto all = Rectangle<float>((float) spec.width, (float) spec.height);
    ColourGradient back(Colour(0xff24221f), 0, 0, Colour(0xff141312), 0, all.getBottom(), false);
    g.setGradientFill(back);
    g.fillRoundedRectangle(all, 20.0f);

    if (page == 0)
    {
        // the instrument: sections of knobs over a keyboard
        const char* titles[] = {"OSCILLATORS", "MIXER", "FILTERS"};
        const Rectangle<float> panels[] = {{30, 30, 300, 250}, {345, 30, 110, 250}, {470, 30, 220, 250}};
        for (int i = 0; i < 3; ++i)
            drawMiniPanel(g, panels[i], titles[i]);
        for (int row = 0; row < 3; ++row)
        {
            // Position and face both come from (row + col) % 3, so knobs along a diagonal match.
            // Row 1, column 2 gives 0: position 0.2 and face 0.
            for (int col = 0; col < 3; ++col)
                drawMiniKnob(g, {80.0f + col * 100.0f, 90.0f + row * 70.0f}, 24.0f, 0.2f + 0.25f * ((row + col) % 3), (row + col) % 3);
            drawMiniKnob(g, {400.0f, 90.0f + row * 70.0f}, 22.0f, 0.7f - 0.2f * row, 1);
            for (int col = 0; col < 2; ++col)
                drawMiniKnob(g, {530.0f + col * 100.0f, 90.0f + row * 70.0f}, 24.0f, 0.35f + 0.2f * col, 2);
        }
        const auto keys = Rectangle<float>(30, 300, 660, 110);
        g.setColour(Colour(ZNColours::nearBlack));
        g.fillRoundedRectangle(keys, 8.0f);
        const int n = 22;
        // 660 pixels over 22 keys is 30 each; 2 pixels trimmed from either side leave keys 26 wide
        // with gaps of 4.
        const float kw = keys.getWidth() / n;
        for (int i = 0; i < n; ++i)
        {
            g.setColour(Colour(i == 9 ? 0xff4a4540 : 0xff35322e));
            g.fillRoundedRectangle(keys.getX() + i * kw + 2, keys.getY() + 4, kw - 4, keys.getHeight() - 8, 4.0f);
            if (i == 9)
            {
                g.setColour(Colour(style::yellow));
                g.fillRect(keys.getX() + i * kw + 2, keys.getBottom() - 40, kw - 4, 4.0f);
            }
        }
    }
    else if (page == 1)
    {
        // the preset list with the preset bar over it
        const auto bar = Rectangle<float>(60, 30, 600, 60);
        g.setColour(Colour(style::panel));
        g.fillRoundedRectangle(bar, 12.0f);
        drawIcon(g, Icon::menuLines, bar.withWidth(60).reduced(14), false, Colour(ZNColours::text));
        // The controls are placed back from the bar's right end at 660: the chevrons take 490 to
        // 540 and 540 to 590, the star 596 to 646. The name below is trimmed by 180 and so ends at
        // 480, clear of them.
        drawIcon(g, Icon::chevronLeft, bar.withX(bar.getRight() - 170).withWidth(50).reduced(12), false, Colour(ZNColours::text));
        drawIcon(g, Icon::chevronRight, bar.withX(bar.getRight() - 120).withWidth(50).reduced(12), false, Colour(ZNColours::text));
        drawIcon(g, Icon::starIcon, bar.withX(bar.getRight() - 64).withWidth(50).reduced(12), true, Colour(style::yellow));
        g.setColour(Colour(ZNColours::text));
        g.setFont(fontForStyle("Book", 24.0f));
        // The same name as the highlighted row, names[2]; change both together, or the bar will
        // show a preset other than the selected one.
        g.drawText("Deep Pressure Bass", bar.withTrimmedLeft(80).withTrimmedRight(180), Justification::centredLeft, false);

        const char* names[] = {"Analog Floor", "Concrete Sub", "Deep Pressure Bass", "Growl Unit", "Night Drive", "Wobble Works"};
        const char* tags[] = {"Sub", "Reese", "Sub", "Growl", "Pluck", "Wobble"};
        for (int i = 0; i < 6; ++i)
        {
            // Rows are 46 high at a pitch of 52, which leaves gaps of 6. The sixth ends at 110 +
            // 260 + 46 = 416.
            const auto row = Rectangle<float>(60, 110.0f + i * 52.0f, 600, 46);
            if (i == 2)
            {
                g.setColour(Colour(ZNColours::accent));
                g.fillRoundedRectangle(row, 8.0f);
            }
            // Rows 2 and 5 get a filled yellow star, the others a grey outline. The fill and
            // colour tests must stay the same for the two to agree.
            drawIcon(g, Icon::starIcon, row.withWidth(46).reduced(12), i % 3 == 2, i % 3 == 2 ? Colour(style::yellow) : Colour(ZNColours::grey));
            g.setColour(Colour(ZNColours::text));
            g.setFont(fontForStyle("Book", 21.0f));
            g.drawText(names[i], row.withTrimmedLeft(56).withWidth(300), Justification::centredLeft, false);
            g.setColour(Colour(ZNColours::grey));
            g.drawText(tags[i], row.withTrimmedLeft(380).withWidth(200), Justification::centredLeft, false);
        }
    }
    else if (page == 2)
    {
        // the modulation editor button and a knob ringed by modulation arcs
        const auto button = Rectangle<float>(40, 36, 96, 96);
        g.setColour(Colour(style::panel));
        g.fillRoundedRectangle(button.expanded(10), 16.0f);
        drawIcon(g, Icon::boxedM, button, true, Colour(style::yellow));
        const Point<float> knob(470, 260);
        drawModRings(g, knob, 78.0f);
        drawMiniKnob(g, knob, 78.0f, 0.55f, 0);
        // The tip ends about 110 pixels from the knob's centre, just beyond the outermost ring's
        // radius of 105.
        drawArrow(g, {150, 110}, {250, 330}, {360, 270});
    }
    else
    {
        // knobs under a large question mark
        g.setColour(Colour(style::yellow));
        g.fillPath(textPath("?", "Bold", {300, 24, 120, 190}));
        for (int i = 0; i < 4; ++i)
            drawMiniKnob(g, {135.0f + i * 150.0f, 320.0f}, 52.0f, 0.15f + 0.23f * i, i % 3);
    }
    return image;
}

Image paintPackThumbnail(const ImageSpec& spec, int pack)
{
    Image image = makeImage(spec.width, spec.height);
    Graphics g(image);
    const float w = (float) spec.width, h = (float) spec.height;
    const Colour tints[] = {Colour(style::yellow), Colour(style::blue), Colour(style::green)};
    // The tints repeat from pack 3 on. The pack must not be negative, since the remainder would
    // then be negative too and index before the array.
    const Colour tint = tints[pack % 3];
    ColourGradient back(Colour(0xff26231f), 0, 0, tint.withMultipliedBrightness(0.25f).withMultipliedSaturation(0.7f), w, h, false);
    g.setGradientFill(back);
    g.fillRect(0.0f, 0.0f, w, h);
    // stacked waveforms: each pack its own shape
    for (int line = 0; line < 9; ++line)
    {
        Path wave;
        // From the first line to the ninth the baseline moves from 22 % to 78 % of the height, the
        // amplitude grows from 3 % to 12.6 %, and the opacity rises from 0.15 to 0.87, so the
        // lower waves seem nearer.
        const float baseY = h * (0.22f + line * 0.07f);
        const float amp = h * (0.03f + 0.012f * line);
        for (int i = 0; i <= 128; ++i)
        {
            const float t = (float) i / 128.0f;
            // The wave has 2 + pack cycles across the width. Packs 1 and 2 replace its shape
            // below, and any other keeps the sine.
            float v = std::sin(t * MathConstants<float>::twoPi * (2.0f + pack));
            // A sawtooth made from the distance to the nearest whole cycle: a quarter of the way
            // through a cycle it gives 0.5, at the half it jumps to −1, and at three quarters it
            // is −0.5.
            if (pack == 1)
                v = 2.0f * (t * (2 + pack) - std::floor(t * (2 + pack) + 0.5f));
            // A square wave taken from the sign of the sine above, so it has the same number of
            // cycles. Zero counts as low.
            if (pack == 2)
                v = v > 0 ? 1.0f : -1.0f;
            const Point<float> p(w * 0.08f + t * w * 0.84f, baseY + v * amp);
            if (i == 0)
                wave.startNewSubPath(p);
            else
                wave.lineTo(p);
        }
        g.setColour(tint.withAlpha(0.15f + 0.09f * line));
        g.strokePath(wave, PathStrokeType(3.0f, PathStrokeType::curved, PathStrokeType::rounded));
    }
    g.setColour(Colour(ZNColours::brightText));
    g.setFont(fontForStyle("Bold", 44.0f));
    // Drawn last so that it stays readable over the lowest waves, which reach about 90 % of the
    // height and so run into this band.
    g.drawText("VELMORA", Rectangle<float>(0, h * 0.84f, w, 50), Justification::centred, false);
    return image;
}
} // namespace

// Chooses the painter by kind. The variant's meaning depends on that kind: an icon index, a page,
// a pack or, for star and checkbox, a flag where only 1 means filled or checked. Kinds not listed
// here give a null image.
Image paintIcon(const Entry& e)
{
    switch (e.kind)
    {
        case Kind::iconStrip: return paintIconStrip(e.spec, e.variant);
        case Kind::icon: return paintSingleIcon(e.spec, e.variant);
        case Kind::logo: return paintLogo(e.spec);
        case Kind::star: return paintStar(e.spec, e.variant == 1);
        case Kind::badge: return paintBadge(e.spec);
        case Kind::checkbox: return paintCheckbox(e.spec, e.variant == 1);
        case Kind::previewToggle: return paintPreviewToggle(e.spec);
        case Kind::welcome: return paintWelcome(e.spec, e.variant);
        case Kind::packThumbnail: return paintPackThumbnail(e.spec, e.variant);
        default: return {};
    }
}
} // namespace velmora::art::detail

namespace velmora::art
{
// Raises zero and negative sizes to 1, so the painter gets a valid image size. It has to stay in
// this source file because paintLogoSquare sits in an unnamed namespace and can't be reached from
// elsewhere.
juce::Image renderAppIcon(int size) { return detail::paintLogoSquare(juce::jmax(1, size)); }
} // namespace velmora::art
