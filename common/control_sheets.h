#pragma once
// The control sheets: one row per on-screen control of a page, written once. A page's panel
// builds, places, binds and registers its controls from the rows, and the page art prints the
// sections, seats, dial marks and names from the same rows, so the two cannot drift apart.
// Steps, ranges and modulation destinations are not here: they come from the parameter a row
// is bound to. Plain data, shared by the editor and the art.

#include <span>
#include <vector>

namespace velmora
{
enum class ControlFace
{
    knob,        // modulation knob, 100 x 100 face
    steppedKnob, // knob snapping to the parameter's steps, 100 x 100
    toggle,      // 60 x 60 button
    threeWay,    // 60 x 60 three-position switch with an LED column beside it
    fader,       // vertical modulation fader, 82 x 471; its section is named by its label
};

inline constexpr int kFaderWidth = 82, kFaderHeight = 471;

struct SheetLeds
{
    int x = 0;
    int y[3] = {}; // top to bottom, 12 x 12 each
    bool countsFromBottom = false; // the engine counts the switch's value from the bottom LED
};

// The image that lies over a switch's place while it is off or released, hiding its lit halo.
struct SheetStateImage
{
    const char* art = nullptr;
    int x = 0, y = 0, w = 0, h = 0;
};

struct SheetRow
{
    const char* section; // the titled panel of the page art the control sits in
    const char* id;      // parameter id; on a layer page, what follows the layer prefix
    ControlFace face;
    char strip; // knob face strip 'A', 'B' or 'C'; 0 for buttons and switches
    int x, y;   // top-left, design units
    const char* label; // the name printed under the control
    int help;          // quick help number
    int bind;          // place in the page's binding order, -1 when not bound
    int learn;         // place in the page's MIDI learn order, -1 when not learnable
    int curve = 0;     // knob: value curve of its modulation rings
    int firstFrame = 0, framesPerStep = 0; // stepped knob: its strip frames
    SheetLeds leds = {};
    SheetStateImage stateImage = {};
    SheetStateImage onImage = {}; // shown while the control is on instead (a rate's sync scale)
};

// An element of a page bound to no parameter.
enum class FixtureKind
{
    levelLed,     // 25 x 25 LED showing a modulator's output
    sourceButton, // 40 x 40 button opening a modulator's summary
};

struct SheetFixture
{
    const char* section;
    FixtureKind kind;
    int x, y;
    const char* source = nullptr; // source button: its modulator's node, after the layer prefix
};

constexpr int fixtureSize(FixtureKind kind)
{
    return kind == FixtureKind::levelLed ? 25 : 40;
}

// A page the sheet draws and the parameter id prefix of its controls there.
struct SheetPage
{
    const char* art;
    const char* prefix;
};

struct ControlSheet
{
    std::span<const SheetRow> rows;
    std::span<const SheetPage> pages;
    std::span<const SheetFixture> fixtures = {};
};

const ControlSheet& synthSheet();
const ControlSheet& controllersSheet();
const ControlSheet& outputSheet();

// Every sheet, for checks.
std::span<const ControlSheet* const> allControlSheets();

// The sheet that draws a page ("synth1"), nullptr for none.
const ControlSheet* controlSheetFor(const char* artPage);

// A row by id, nullptr for none.
const SheetRow* findSheetRow(const ControlSheet& sheet, const char* id);

// The bound (or learnable) rows in binding (or learn) order.
std::vector<const SheetRow*> rowsInBindOrder(const ControlSheet& sheet);
std::vector<const SheetRow*> rowsInLearnOrder(const ControlSheet& sheet);
} // namespace velmora
