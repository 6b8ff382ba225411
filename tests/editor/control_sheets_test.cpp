// The control sheets against what they describe: every row's parameter exists in the host's
// parameter layout and is of the kind its face shows, the binding and learn orders have no gaps
// or repeats, the page art prints each row where the panel places it, and a stepped knob's dial
// marks are the frames the knob shows.

#include "common/control_sheets.h"
#include "editor/controllers_panel.h"
#include "editor/output_panel.h"
#include "editor/synth_panel.h"
#include "editor_fixture.h"
#include "instrument/descriptor_lookup.h"
#include "lookandfeel/filmstrip_look_and_feels.h"
#include "lookandfeel/velmora_art.h"
#include "widgets/midi_learn_overlay.h"

#include <algorithm>
#include <set>

namespace velmora::test
{
namespace
{
// Gives the rectangle a row's control should fill on its page. A row stores only its top left
// corner, so the size follows from the face: a toggle at (200, 300) gets 60 by 60 and is centred
// on (230, 330). The art test and the panel test both measure against this, so a size changed here
// shifts both.
juce::Rectangle<int> boundsOf(const SheetRow& row)
{
    if (row.face == ControlFace::fader)
        return { row.x, row.y, kFaderWidth, kFaderHeight };
    const int size = row.face == ControlFace::knob || row.face == ControlFace::steppedKnob ? 100 : 60;
    return { row.x, row.y, size, size };
}

// Names a row in failure messages. The art name is needed as well as the id, because one sheet's
// rows are checked again under each of its pages.
juce::String where(const SheetPage& page, const SheetRow& row)
{
    return juce::String(page.art) + " " + row.id;
}

// Takes the row's id without the page prefix. The start of the page name picks the kind of panel
// and a trailing "2" picks the second of its pair. Any other name falls through to the output
// panel, so a new kind of page needs a branch here and in panelOn.
juce::Component* controlOn(EditorRig& rig, const juce::String& page, const juce::String& id)
{
    if (page.startsWith("synth"))
        return rig.editor->getSynthPanel(page.endsWith("2") ? 1 : 0).getControl(id);
    if (page.startsWith("controllers"))
        return rig.editor->getControllersPanel(page.endsWith("2") ? 1 : 0).getControl(id);
    return rig.editor->getOutputPanel().getControl(id);
}

// Must choose panels exactly as controlOn does: the last test takes the controls from one and the
// bound ids from the other, and compares both with the same page.
LayerPanel& panelOn(EditorRig& rig, const juce::String& page)
{
    if (page.startsWith("synth"))
        return rig.editor->getSynthPanel(page.endsWith("2") ? 1 : 0);
    if (page.startsWith("controllers"))
        return rig.editor->getControllersPanel(page.endsWith("2") ? 1 : 0);
    return rig.editor->getOutputPanel();
}
} // namespace

TEST(ControlSheets, EveryRowIsAParameterOfTheKindItsFaceShows)
{
    auto processor = freshProcessor<VelmoraProcessor>(0);
    auto& tree = processor->getValueTreeState();
    for (const auto* sheet : allControlSheets())
        for (const auto& page : sheet->pages)
        {
            // Compares pointers: the lookup by art name has to lead back to this very sheet, so
            // two sheets listing the same art name would fail here.
            ASSERT_EQ(controlSheetFor(page.art), sheet) << page.art;
            // Starts empty for each page, since the same rows come round again under the next
            // page's prefix and would otherwise count as repeats.
            std::set<std::string> ids;
            for (const auto& row : sheet->rows)
            {
                EXPECT_TRUE(ids.insert(row.id).second) << "twice: " << where(page, row);
                const juce::String id = juce::String(page.prefix) + row.id;
                auto* parameter = tree.getParameter(id);
                ASSERT_NE(parameter, nullptr) << where(page, row);
                // Null for any parameter that isn't an integer one. Only the steppedKnob and
                // threeWay cases use it, and both assert it before reading its range.
                auto* stepped = dynamic_cast<juce::AudioParameterInt*>(parameter);
                switch (row.face)
                {
                    case ControlFace::knob:
                    case ControlFace::fader:
                        EXPECT_NE(dynamic_cast<juce::AudioParameterFloat*>(parameter), nullptr) << where(page, row);
                        EXPECT_TRUE(row.strip >= 'A' && row.strip <= 'C') << where(page, row);
                        break;
                    case ControlFace::steppedKnob:
                    {
                        ASSERT_NE(stepped, nullptr) << where(page, row);
                        const auto* descriptor = findDescriptorRow(id.toStdString());
                        ASSERT_NE(descriptor, nullptr) << where(page, row);
                        // The range's length is its end minus its start, one less than the number
                        // of values: 0 to 4 has length 4 but five steps.
                        EXPECT_EQ(descriptor->steps, stepped->getRange().getLength() + 1) << where(page, row);
                        EXPECT_TRUE(row.strip >= 'A' && row.strip <= 'C') << where(page, row);
                        EXPECT_GT(row.framesPerStep, 0) << where(page, row);
                        break;
                    }
                    case ControlFace::toggle:
                        EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(parameter), nullptr) << where(page, row);
                        break;
                    case ControlFace::threeWay:
                        ASSERT_NE(stepped, nullptr) << where(page, row);
                        EXPECT_EQ(stepped->getRange(), juce::Range<int>(0, 2)) << where(page, row);
                        // The three lamp heights must strictly increase, so index 0 is the topmost
                        // on the page.
                        EXPECT_TRUE(row.leds.y[0] < row.leds.y[1] && row.leds.y[1] < row.leds.y[2]) << where(page, row);
                        break;
                }
                // A null art marks a row without a state image. Where there is one, it need only
                // overlap the control, not lie within it.
                if (const auto& image = row.stateImage; image.art != nullptr)
                {
                    EXPECT_TRUE(juce::Rectangle<int>(image.x, image.y, image.w, image.h).intersects(boundsOf(row)))
                        << where(page, row);
                }
            }
        }
}

TEST(ControlSheets, BindAndLearnOrdersCountWithoutGapsOrRepeats)
{
    // The inner loop runs the same check on both fields through a pointer to member. A negative
    // place means the row takes no part in that order.
    for (const auto* sheet : allControlSheets())
        for (int SheetRow::*place : { &SheetRow::bind, &SheetRow::learn })
        {
            std::vector<int> places;
            for (const auto& row : sheet->rows)
                if (row.*place >= 0)
                    places.push_back(row.*place);
            // Once sorted, places without gaps or repeats equal their own indices. Both 0, 1, 3
            // and 0, 1, 1 fail at index 2.
            std::sort(places.begin(), places.end());
            for (size_t i = 0; i < places.size(); ++i)
                EXPECT_EQ(places[i], (int) i) << sheet->pages.front().art << (place == &SheetRow::bind ? " bind" : " learn");
            // A learnable control is a bound one.
            for (const auto& row : sheet->rows)
                EXPECT_TRUE(row.learn < 0 || row.bind >= 0) << row.id;
        }
}

TEST(ControlSheets, TheArtPrintsEachRowWhereItsControlIs)
{
    for (const auto* sheet : allControlSheets())
        for (const auto& page : sheet->pages)
        {
            // The variable shares its name with the namespace, but a name before :: is never
            // looked up as a variable, so art::PageLabel and the like still resolve below.
            const auto art = art::defaultPageArt(page.art);
            std::set<juce::String> sections;
            for (const auto& row : sheet->rows)
            {
                sections.insert(row.section);
                // Converted before any centre is taken, so an odd width keeps its half pixel and
                // can be compared exactly with the art's coordinates.
                const auto bounds = boundsOf(row).toFloat();
                if (row.face == ControlFace::fader)
                {
                    // A fader's slot lies within it, and its section bears its name.
                    EXPECT_TRUE(std::any_of(art.sockets.begin(), art.sockets.end(), [&](const auto& slot) {
                        return bounds.contains(slot) && slot.getCentreX() == bounds.getCentreX();
                    })) << where(page, row);
                    EXPECT_STREQ(row.section, row.label) << where(page, row);
                    // The socket, label and dial checks below are for the other faces. A fader's
                    // printed name is covered by the section search after the loop, as its section
                    // and label are equal.
                    continue;
                }
                EXPECT_NE(std::find(art.sockets.begin(), art.sockets.end(), bounds), art.sockets.end()) << where(page, row);
                // The label must be centred exactly on the control and start at or below its
                // bottom edge; how far below is left open.
                const bool named = std::any_of(art.labels.begin(), art.labels.end(), [&](const art::PageLabel& label) {
                    return label.style == art::LabelStyle::control && label.text == row.label
                           && label.area.getCentreX() == bounds.getCentreX() && label.area.getY() >= bounds.getBottom();
                });
                EXPECT_TRUE(named) << where(page, row) << " has no \"" << row.label << "\" under it";
                const bool dialed = std::any_of(art.dials.begin(), art.dials.end(), [&](const art::DialMarks& dial) {
                    return dial.centre == bounds.getCentre() && dial.steps == (row.face == ControlFace::steppedKnob);
                });
                // Checked in both directions: knobs need a dial of their own kind, plain or
                // stepped, while a toggle or three-way switch fails if a plain dial shares its
                // centre.
                EXPECT_EQ(dialed, row.face == ControlFace::knob || row.face == ControlFace::steppedKnob) << where(page, row);
            }
            for (const auto& section : sections)
                EXPECT_TRUE(std::any_of(art.labels.begin(), art.labels.end(), [&](const art::PageLabel& label) {
                    return label.text == section;
                })) << page.art << " has no section " << section;
        }
}

TEST(ControlSheets, PanelsPlaceBindAndRegisterTheirRows)
{
    EditorRig rig;
    // Holds the registrations of all pages together, so each page filters out its own further
    // down.
    const auto& learned = rig.editor->getMidiLearnOverlay().getRegisteredParameters();
    for (const auto* sheet : allControlSheets())
        for (const auto& page : sheet->pages)
        {
            const juce::String prefix(page.prefix);
            for (const auto& row : sheet->rows)
            {
                auto* control = controlOn(rig, page.art, row.id);
                ASSERT_NE(control, nullptr) << where(page, row);
                const auto bounds = boundsOf(row);
                // Knobs and faders are held only to the centre, which leaves their components free
                // to differ in size from the face. The other controls must match the whole
                // rectangle.
                if (row.face == ControlFace::knob || row.face == ControlFace::fader)
                    EXPECT_EQ(control->getBounds().getCentre(), bounds.getCentre()) << where(page, row);
                else
                    EXPECT_EQ(control->getBounds(), bounds) << where(page, row);
                // A modulation knob binds the knob inside it.
                juce::Component* bound = control;
                if (auto* modKnob = dynamic_cast<ZNJuceKnobMod*>(control))
                    bound = &modKnob->getKnob();
                // A bound control carries the full parameter id, prefix included; a row with a
                // negative bind must leave the component id empty.
                EXPECT_EQ(bound->getComponentID(), row.bind >= 0 ? prefix + row.id : juce::String()) << where(page, row);
                if (row.face == ControlFace::steppedKnob)
                {
                    // The dial's marks stand where the knob points at each of its values.
                    auto* knob = dynamic_cast<ZNJuceKnobSnap*>(control);
                    ASSERT_NE(knob, nullptr) << where(page, row);
                    std::vector<float> shown;
                    // Both ends are included, so a knob from 0 to 4 yields five positions.
                    for (int v = (int) knob->getMinimum(); v <= (int) knob->getMaximum(); ++v)
                    {
                        const auto position = (float) knob->valueToProportionOfLength(v);
                        // Turns the frame into a fraction, frame 32 giving 0.25. Dividing by a
                        // power of two is exact here, which lets the float vectors be compared for
                        // equality below.
                        shown.push_back((float) knob->getKnobLookAndFeel().frameForPosition(position) / 128.0f);
                    }
                    const auto art = art::defaultPageArt(page.art);
                    const auto dial = std::find_if(art.dials.begin(), art.dials.end(), [&](const art::DialMarks& d) {
                        return d.centre == bounds.toFloat().getCentre();
                    });
                    ASSERT_NE(dial, art.dials.end()) << where(page, row);
                    EXPECT_EQ(dial->positions, shown) << where(page, row);
                }
            }

            // Bound in the sheet's order, sliders before buttons as the panel keeps them.
            juce::StringArray sliders, buttons;
            // Only toggles count as buttons; three-way switches stay with the sliders. A bind
            // order of knob, toggle, fader is therefore expected as knob, fader, toggle.
            for (const auto* row : rowsInBindOrder(*sheet))
                (row->face == ControlFace::toggle ? buttons : sliders).add(prefix + row->id);
            auto expected = sliders;
            expected.addArray(buttons);
            EXPECT_EQ(panelOn(rig, page.art).getBoundParameterIds(), expected) << page.art;

            juce::StringArray learnOrder, registered;
            for (const auto* row : rowsInLearnOrder(*sheet))
                learnOrder.add(prefix + row->id);
            // The prefix alone might also match another sheet's ids, so the remainder must name a
            // row of this sheet. Filtering keeps the overlay's order, so the comparison covers the
            // order of registration as well as its members.
            for (const auto& id : learned)
                if (id.startsWith(prefix) && findSheetRow(*sheet, id.substring(prefix.length()).toRawUTF8()) != nullptr)
                    registered.add(id);
            EXPECT_EQ(registered, learnOrder) << page.art;
        }
}
} // namespace velmora::test
