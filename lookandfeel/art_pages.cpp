// Page backgrounds with their printed labels, the default layouts of the synth, controller and
// output pages, and the state images that sit on a page (seats and tempo-sync scales).

#include "common/control_sheets.h"
#include "instrument/descriptor_lookup.h"
#include "lookandfeel/art_painters.h"
#include "lookandfeel/art_style.h"
#include "lookandfeel/zn_look_and_feel.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace velmora::art
{
using namespace juce;

namespace
{
constexpr juce::uint32 kPanelColour = 0xff2b2825; // section panels, and what covers a halo

// ------------------------------------------------------------------------------ layouts
// A page layout is written as groups of controls, each group one titled section panel. Control
// bounds are design units as the pages place them; a knob is its 100 × 100 face.
enum class Control
{
    knob,   // 100 × 100 face, seat and name under it clear of the modulation rings
    snap,   // stepped knob, same look
    toggle, // 60 × 60 button
    small,  // 40 × 40 button or small element: no name
};

struct Item
{
    const char* name;
    float x, y, w, h;
    Control kind;
    std::vector<int> stepFrames = {}; // stepped knobs: the strip frame of each step
};

struct Group
{
    const char* title;
    std::vector<Item> items;
    bool compact = false; // no side margins; the title is printed as a centred name
};

Item knob(const char* name, float x, float y)
{
    return {name, x, y, 100, 100, Control::knob};
}

Item toggle(const char* name, float x, float y)
{
    return {name, x, y, 60, 60, Control::toggle};
}

// A stepped knob shows frame firstFrame + round(steps × v / steps) × framesPerStep for each value v
// of its range.
Item snap(const char* name, float x, float y, int firstValue, int lastValue, int firstFrame, int framesPerStep)
{
    Item item{name, x, y, 100, 100, Control::snap};
    for (int v = firstValue; v <= lastValue; ++v)
        item.stepFrames.push_back(std::min(127, firstFrame + v * framesPerStep));
    return item;
}

Item small(float x, float y, float w, float h)
{
    return {"", x, y, w, h, Control::small};
}

// Knob names sit below the modulation rings (22 units outside the face).
constexpr float kKnobLabelGap = 26.0f;
constexpr float kToggleLabelGap = 6.0f;
constexpr float kLabelHeight = 24.0f;
constexpr float kTitleRoom = 42.0f; // above the topmost named control, for the section title
constexpr float kLedClearance = 14.0f; // from an LED column's bottom to a name beneath it
constexpr float kHaloReach = 16.0f;    // extra title room above a switch for its lit halo

constexpr float kControlLabelHeight = 24.0f; // font height of a control's name

float labelWidth(const String& text)
{
    return fontForStyle("Book", kControlLabelHeight).getStringWidthFloat(text) + 8.0f;
}

Rectangle<float> widened(Rectangle<float> label, const String& text)
{
    return label.withSizeKeepingCentre(std::max(label.getWidth(), labelWidth(text)), label.getHeight());
}

// The state images that hide a lit halo while their switch is off or released: image bounds and
// the switch under them, design units, as the pages place them.
struct StateImage
{
    String name;
    String page; // the page it lies on (the first layer's, for layer pages)
    Rectangle<float> bounds;
    Rectangle<float> control;
};

const std::vector<StateImage>& stateImages()
{
    static const std::vector<StateImage> images = [] {
        std::vector<StateImage> all;
        for (const auto* sheet : allControlSheets())
            for (const auto& row : sheet->rows)
                if (const auto& image = row.stateImage; image.art != nullptr)
                    all.push_back({image.art, sheet->pages.front().art,
                                   Rectangle<int>(image.x, image.y, image.w, image.h).toFloat(),
                                   Rectangle<int>(row.x, row.y, 60, 60).toFloat()});
        return all;
    }();
    return images;
}

// The halo around a switch: above and beside it, not over its name below; kept inside the state
// image that hides it.
Rectangle<float> glowArea(const StateImage& state)
{
    const auto& c = state.control;
    return Rectangle<float>(c.getX() - 20.0f, c.getY() - 20.0f, c.getWidth() + 40.0f, c.getHeight() + 24.0f)
        .getIntersection(state.bounds);
}

std::vector<Rectangle<float>> glowsOf(const String& page)
{
    std::vector<Rectangle<float>> glows;
    for (const auto& state : stateImages())
        if (state.page == page)
            glows.push_back(glowArea(state));
    return glows;
}

PageArt buildPage(const String& name, const std::vector<Group>& groups)
{
    PageArt page;
    page.name = name;
    for (const auto& group : groups)
    {
        // Named controls need room for the title above them; small elements (LEDs, source
        // buttons, meters) may sit in the title row, so they only need a narrow margin.
        float top = 1.0e9f, left = 1.0e9f, right = -1.0e9f, bottom = -1.0e9f;
        const float side = group.compact ? 0.0f : 16.0f;
        auto include = [&](Rectangle<float> r, float above) {
            top = std::min(top, r.getY() - above);
            left = std::min(left, r.getX() - side);
            right = std::max(right, r.getRight() + side);
            bottom = std::max(bottom, r.getBottom() + 4.0f);
        };
        for (const auto& item : group.items)
        {
            const Rectangle<float> r(item.x, item.y, item.w, item.h);
            if (item.kind == Control::knob || item.kind == Control::snap)
            {
                page.sockets.push_back(r);
                DialMarks dial{r.getCentre(), {}, item.kind == Control::snap};
                if (dial.steps)
                    for (int frame : item.stepFrames)
                        dial.positions.push_back((float) frame / 128.0f);
                else
                    for (int i = 0; i <= 10; ++i)
                        dial.positions.push_back((float) i / 10.0f * 127.0f / 128.0f);
                page.dials.push_back(std::move(dial));
                const auto label = widened(labelBelow(r, kKnobLabelGap, kLabelHeight), item.name);
                page.labels.push_back({item.name, label, LabelStyle::control});
                include(r.expanded(22.0f), kTitleRoom);
                include(label.withSizeKeepingCentre(labelWidth(item.name), label.getHeight()), kTitleRoom);
            }
            else if (item.kind == Control::toggle)
            {
                page.sockets.push_back(r);
                auto label = widened(labelBelow(r, kToggleLabelGap, kLabelHeight), item.name);
                // A switch's LED column stands beside it: a name wide enough to reach under the
                // column goes low enough to stay clear of the bottom LED.
                const float textRight = r.getCentreX() + labelWidth(item.name) * 0.5f;
                for (const auto& other : group.items)
                {
                    const Rectangle<float> led(other.x, other.y, other.w, other.h);
                    if (other.kind == Control::small && led.getX() >= r.getRight() && led.getX() - r.getRight() < 30.0f
                        && textRight > led.getX() && led.getY() < r.getBottom() && led.getBottom() > r.getY())
                        label.setY(std::max(label.getY(), led.getBottom() + kLedClearance));
                }
                page.labels.push_back({item.name, label, LabelStyle::control});
                // A switch's halo reaches 20 units above it: the title stays above the halo.
                include(r, kTitleRoom + kHaloReach);
                include(label.withSizeKeepingCentre(labelWidth(item.name), label.getHeight()), kTitleRoom);
            }
            else
            {
                include(r, 8.0f);
            }
        }
        const Rectangle<float> panel(left, top, right - left, bottom - top);
        page.panels.push_back(panel);
        if (*group.title == 0)
            continue;
        Rectangle<float> title(panel.getX() + 14.0f, panel.getY() + 4.0f, panel.getWidth() - 20.0f, 32.0f);
        if (group.compact)
        {
            page.labels.push_back({group.title, title.withX(panel.getX()).withWidth(panel.getWidth()), LabelStyle::control});
            continue;
        }
        // an LED or button in the title row's left half pushes the title to its right
        for (const auto& item : group.items)
        {
            const Rectangle<float> r(item.x, item.y, item.w, item.h);
            if (item.kind == Control::small && r.intersects(title) && r.getCentreX() < panel.getCentreX())
                title.setLeft(std::max(title.getX(), r.getRight() + 8.0f));
        }
        page.labels.push_back({group.title, title, LabelStyle::section});
    }
    return page;
}

// A sheet's rows as the art's sections, in the order the sheet lists them. A switch's LED column
// stands beside it as a small element.
std::vector<Group> groupsOf(const ControlSheet& sheet)
{
    const String prefix = sheet.pages.front().prefix;
    std::vector<Group> groups;
    auto groupOf = [&groups](const char* section) -> Group& {
        auto group = std::find_if(groups.begin(), groups.end(), [section](const Group& g) { return String(g.title) == section; });
        return group != groups.end() ? *group : groups.emplace_back(Group{section, {}});
    };
    for (const auto& row : sheet.rows)
    {
        auto& group = groupOf(row.section);
        auto& items = group.items;
        const auto x = (float) row.x, y = (float) row.y;
        switch (row.face)
        {
            case ControlFace::knob: items.push_back(knob(row.label, x, y)); break;
            case ControlFace::steppedKnob:
            {
                const auto* d = findDescriptorRow((prefix + row.id).toStdString());
                jassert(d != nullptr);
                const int low = d != nullptr ? (int) d->minimum : 0, high = d != nullptr ? (int) d->maximum : 0;
                items.push_back(snap(row.label, x, y, low, high, row.firstFrame, row.framesPerStep));
                break;
            }
            case ControlFace::toggle: items.push_back(toggle(row.label, x, y)); break;
            case ControlFace::threeWay:
                items.push_back(toggle(row.label, x, y));
                items.push_back(small((float) row.leds.x, (float) row.leds.y[0], 12, (float) (row.leds.y[2] + 12 - row.leds.y[0])));
                break;
            case ControlFace::fader:
                // named by its section's title; the panel reaches round its modulation rings
                group.compact = true;
                items.push_back(small(x - 22, y - 22, kFaderWidth + 44, kFaderHeight + 44));
                break;
        }
    }
    for (const auto& fixture : sheet.fixtures)
    {
        const auto size = (float) fixtureSize(fixture.kind);
        groupOf(fixture.section).items.push_back(small((float) fixture.x, (float) fixture.y, size, size));
    }
    return groups;
}

PageArt synthPage(const String& name)
{
    const auto& sheet = synthSheet();
    auto page = buildPage(name, groupsOf(sheet));
    page.glows = glowsOf(sheet.pages.front().art);
    return page;
}

PageArt controllersPage(const String& name)
{
    const auto& sheet = controllersSheet();
    auto page = buildPage(name, groupsOf(sheet));
    page.glows = glowsOf(sheet.pages.front().art);
    return page;
}

PageArt outputPage()
{
    const auto& sheet = outputSheet();
    auto groups = groupsOf(sheet);
    groups.push_back({"", {small(580, 165, 890, 205)}}); // the meters' panel
    auto page = buildPage(sheet.pages.front().art, groups);
    // the fader's slot
    for (const auto& row : sheet.rows)
        if (row.face == ControlFace::fader)
            page.sockets.push_back(Rectangle<float>(14, kFaderHeight - 11).withPosition(row.x + kFaderWidth / 2 - 7, row.y + 6));
    page.glows = glowsOf(sheet.pages.front().art);
    return page;
}

// ------------------------------------------------------------------------------ drawing
void drawPanel(Graphics& g, Rectangle<float> r)
{
    // A solid body with a lit top edge and a shadowed bottom edge reads as a raised panel and
    // costs one opaque fill.
    g.setColour(Colour(0xff0f0e0d));
    g.fillRoundedRectangle(r.translated(0, 3.0f), 18.0f);
    g.setColour(Colour(kPanelColour));
    g.fillRoundedRectangle(r, 18.0f);
    g.setColour(Colour(0xff3b3733));
    g.drawRoundedRectangle(r.reduced(0.75f), 18.0f, 1.5f);
    g.setColour(Colours::white.withAlpha(0.05f));
    g.drawLine(r.getX() + 18, r.getY() + 1.5f, r.getRight() - 18, r.getY() + 1.5f, 1.0f);
}

void drawSwitchSeat(Graphics& g, Rectangle<float> r)
{
    g.setColour(Colour(0xff1a1816));
    g.fillRoundedRectangle(r.expanded(6.0f), 12.0f);
    g.setColour(Colours::white.withAlpha(0.05f));
    g.drawRoundedRectangle(r.expanded(6.0f).translated(0, 1.0f), 12.0f, 1.0f);
}

void drawSocket(Graphics& g, Rectangle<float> r)
{
    if (r.getWidth() < 30.0f)
    {
        // a slot
        g.setColour(Colour(0xff0c0b0a));
        g.fillRoundedRectangle(r, r.getWidth() * 0.5f);
        return;
    }
    if (std::abs(r.getWidth() - 100.0f) < 1.0f)
    {
        // knob seat: a dark recess a little larger than the knob
        const auto c = r.getCentre();
        ColourGradient seat(Colour(0xff151412), c.x, c.y, Colour(0xff1f1d1a), c.x, c.y + 62.0f, true);
        g.setGradientFill(seat);
        g.fillEllipse(Rectangle<float>(120, 120).withCentre(c));
        g.setColour(Colours::white.withAlpha(0.05f));
        g.drawEllipse(Rectangle<float>(120, 120).withCentre(c.translated(0, 1.5f)), 1.5f);
        return;
    }
    drawSwitchSeat(g, r);
}

// Marks just outside the modulation rings (which reach 71 units from a knob's centre).
void drawDial(Graphics& g, const DialMarks& dial)
{
    constexpr float start = -2.6354473f, sweep = 5.2883477f;
    for (size_t i = 0; i < dial.positions.size(); ++i)
    {
        const float a = start + dial.positions[i] * sweep;
        const Point<float> dir(std::sin(a), -std::cos(a));
        if (dial.steps)
        {
            g.setColour(Colour(style::label));
            g.fillEllipse(Rectangle<float>(7.0f, 7.0f).withCentre(dial.centre + dir * 76.0f));
        }
        else
        {
            const bool major = i == 0 || i + 1 == dial.positions.size();
            g.setColour(Colour(major ? style::label : 0xff6e6a65));
            g.drawLine(Line<float>(dial.centre + dir * 73.0f, dial.centre + dir * (major ? 81.0f : 78.0f)), major ? 2.5f : 2.0f);
        }
    }
}

void drawGlow(Graphics& g, Rectangle<float> r)
{
    Graphics::ScopedSaveState save(g);
    g.reduceClipRegion(r.getSmallestIntegerContainer());
    const auto c = r.getCentre();
    ColourGradient glow(Colour(style::yellow).withAlpha(0.8f), c.x, c.y, Colour(style::yellow).withAlpha(0.0f),
                        c.x + std::min(r.getWidth(), r.getHeight()) * 0.5f, c.y, true);
    glow.addColour(0.62, Colour(style::yellow).withAlpha(0.45f)); // just outside the seat
    g.setGradientFill(glow);
    g.fillRect(r);
}

void drawLabel(Graphics& g, const PageLabel& label)
{
    switch (label.style)
    {
        case LabelStyle::section:
        {
            g.setColour(Colour(style::yellow));
            g.fillRoundedRectangle(label.area.getX(), label.area.getCentreY() - 9.0f, 4.0f, 18.0f, 2.0f);
            g.setColour(Colour(ZNColours::text));
            g.setFont(fontForStyle("Bold", 24.0f).withExtraKerningFactor(0.08f));
            g.drawText(label.text, label.area.withTrimmedLeft(12.0f), Justification::centredLeft, true);
            break;
        }
        case LabelStyle::control:
            g.setColour(Colour(style::label));
            g.setFont(fontForStyle("Book", kControlLabelHeight));
            g.drawText(label.text, label.area, Justification::centred, true);
            break;
        case LabelStyle::caption:
            g.setColour(Colour(ZNColours::grey));
            g.setFont(fontForStyle("Book", 17.0f));
            g.drawText(label.text, label.area, Justification::centred, true);
            break;
    }
}
} // namespace

PageArt defaultPageArt(const String& page)
{
    // Laying a page out measures every label: done once per page, then copied.
    static std::mutex mutex;
    static std::map<String, PageArt> made;
    const std::lock_guard<std::mutex> lock(mutex);
    if (auto it = made.find(page); it != made.end())
        return it->second;
    PageArt art;
    if (page == "synth1" || page == "synth2")
        art = synthPage(page);
    else if (page == "controllers1" || page == "controllers2")
        art = controllersPage(page);
    else if (page == "output")
        art = outputPage();
    else
        return {};
    return made.emplace(page, std::move(art)).first->second;
}

Image renderPageBackground(const PageArt& page, int width, int height)
{
    Image image(Image::RGB, width, height, false, SoftwareImageType());
    {
        // the vertical shade row by row: far cheaper than a gradient fill over 9 million pixels
        const Colour top(0xff22201d), bottom(0xff141311);
        Image::BitmapData data(image, Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
        {
            const auto c = top.interpolatedWith(bottom, (float) y / (float) std::max(1, height - 1));
            PixelRGB pixel;
            pixel.set(PixelARGB(255, c.getRed(), c.getGreen(), c.getBlue()));
            auto* line = reinterpret_cast<PixelRGB*>(data.getLinePointer(y));
            std::fill(line, line + width, pixel);
        }
    }
    Graphics g(image);

    g.addTransform(AffineTransform::scale((float) width / page.designWidth, (float) height / page.designHeight));
    for (const auto& r : page.panels)
        drawPanel(g, r);
    for (const auto& r : page.glows)
        drawGlow(g, r);
    for (const auto& r : page.sockets)
        drawSocket(g, r);
    for (const auto& dial : page.dials)
        drawDial(g, dial);
    for (const auto& label : page.labels)
        drawLabel(g, label);
    return image;
}

namespace detail
{
namespace
{
Image paintSocket(const ImageSpec& spec)
{
    // The off (or released) look of a switch's place: the halo covered in the panel's colour and
    // the seat the background prints, so the page looks plain until the switch lights it.
    Image image = makeImage(spec.width, spec.height);
    for (const auto& state : stateImages())
    {
        if (state.name != spec.name)
            continue;
        Graphics g(image);
        g.addTransform(AffineTransform::scale(2.0f)); // twice the design size
        const auto origin = state.bounds.getPosition();
        g.setColour(Colour(kPanelColour));
        g.fillRect(glowArea(state) - origin);
        drawSwitchSeat(g, state.control - origin);
        // The halo may reach into a neighbour's printed name: print that part again on top.
        const auto art = defaultPageArt(state.page);
        for (auto label : art.labels)
        {
            if (!label.area.intersects(glowArea(state)))
                continue;
            Graphics::ScopedSaveState saved(g);
            g.reduceClipRegion((glowArea(state) - origin).getSmallestIntegerContainer());
            label.area -= origin;
            drawLabel(g, label);
        }
    }
    return image;
}

Image paintSyncScale(const ImageSpec& spec)
{
    // Tempo-sync marks around a rate knob, shown while Sync is on. They replace the printed ticks
    // of the page background: a band in the panel's colour covers those, then the marks go on it.
    // The scale rings the knob of the sheet row's section that the image lies over: its centre,
    // in design units from the image's corner.
    Point<float> centre(spec.width * 0.25f, spec.height * 0.235f);
    for (const auto* sheet : allControlSheets())
        for (const auto& row : sheet->rows)
        {
            const auto& scale = row.onImage;
            if (scale.art == nullptr || String(spec.name) != scale.art)
                continue;
            const Rectangle<int> area(scale.x, scale.y, scale.w, scale.h);
            for (const auto& knobRow : sheet->rows)
            {
                const Rectangle<int> face(knobRow.x, knobRow.y, 100, 100);
                if (knobRow.face == ControlFace::knob && String(knobRow.section) == row.section
                    && area.contains(face.getCentre()))
                {
                    centre = (face.getCentre() - area.getPosition()).toFloat();
                    break;
                }
            }
        }

    Image image = makeImage(spec.width, spec.height);
    Graphics g(image);
    g.addTransform(AffineTransform::scale(2.0f)); // images are twice their design size
    const float start = -2.6354473f, sweep = 5.2883477f;
    Path band;
    band.addCentredArc(centre.x, centre.y, 77.0f, 77.0f, 0.0f, start - 0.08f, start + sweep + 0.08f, true);
    g.setColour(Colour(kPanelColour));
    g.strokePath(band, PathStrokeType(12.0f));

    const int ticks = 9;
    g.setColour(Colour(style::yellow));
    for (int i = 0; i < ticks; ++i)
    {
        const float a = start + sweep * (float) i / (float) (ticks - 1) * 127.0f / 128.0f;
        const Point<float> dir(std::sin(a), -std::cos(a));
        const bool major = i % 2 == 0;
        g.drawLine(Line<float>(centre + dir * 73.0f, centre + dir * (major ? 81.0f : 78.0f)), major ? 2.5f : 2.0f);
    }
    g.setFont(fontForStyle("Bold", 15.0f));
    g.drawText("SYNC", Rectangle<float>(60, 16).withCentre(centre.translated(0, 63.0f)), Justification::centred, false);
    return image;
}
} // namespace

Image paintPageArt(const Entry& e)
{
    switch (e.kind)
    {
        case Kind::socket: return paintSocket(e.spec);
        case Kind::syncScale: return paintSyncScale(e.spec);
        case Kind::page:
            return renderPageBackground(defaultPageArt(defaultPageNames[e.variant]), e.spec.width, e.spec.height);
        default: return {};
    }
}
} // namespace detail
} // namespace velmora::art
