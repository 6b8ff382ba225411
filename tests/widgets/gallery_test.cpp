// Draws every control of the widget family in its states onto one offscreen sheet, with the
// program's art, and writes it to widget-gallery/widgets.png in the test's working folder for
// people to look at. The checks only make sure each control drew something.

#include "engine/mod_test_graph.h"
#include "lookandfeel/button_look_and_feels.h"
#include "lookandfeel/menu_look_and_feels.h"
#include "lookandfeel/slider_look_and_feels.h"
#include "lookandfeel/velmora_art.h"
#include "widget_fixture.h"
#include "widgets/small_controls.h"
#include "widgets/zn_juce_combo_box.h"
#include "widgets/zn_juce_knob_mod.h"

namespace velmora::test
{
namespace
{
// Fetches a picture by its name, which keeps the long list of controls below readable.
juce::Image art(const char* name) { return art::getImage(name); }

// The sheet: a dark page with section titles and a caption under every control.
class Gallery : public juce::Component
{
public:
    // Setting base on the sheet covers the children as well, because JUCE looks up the parents for
    // a control that has no look of its own. The height leaves room for the lowest caption: the
    // background image ends at 1340 + 100 = 1440, its caption runs from 1444 to 1468, and the
    // sheet ends at 1470. A lower row needs a taller sheet.
    Gallery()
    {
        setLookAndFeel(&base);
        setSize(2048, 1470);
    }

    // Takes ownership of a control and returns a reference for further setup. The reference stays
    // valid while the sheet lives, since growth of the vector moves the pointers and not the
    // controls. The caller's own pointer is empty after the call, so later changes must go through
    // the returned reference.
    template <typename C>
    C& place(std::unique_ptr<C> c, juce::Rectangle<int> bounds, const juce::String& caption)
    {
        auto& ref = *c;
        addAndMakeVisible(ref);
        ref.setBounds(bounds);
        // The caption keeps its own copy of the bounds, so a control moved later would leave its
        // caption behind.
        captions.push_back({ caption, bounds });
        owned.push_back(std::move(c));
        return ref;
    }
    void section(const juce::String& title, int y) { titles.push_back({ title, y }); }
    // Holds a look-and-feel for as long as the sheet lives, because setLookAndFeel() takes no
    // ownership of the object it is given.
    void keep(std::unique_ptr<juce::LookAndFeel> lf) { lookAndFeels.push_back(std::move(lf)); }

    // The order matters. A JUCE look-and-feel must not be deleted while a component still uses it,
    // and lookAndFeels, declared last, would be destroyed before owned if this were left to the
    // members. So the controls let go of their looks and are deleted first, and then the sheet
    // lets go of base, which is a member and dies before the Component part does.
    ~Gallery() override
    {
        for (auto& c : owned)
            c->setLookAndFeel(nullptr);
        owned.clear();
        setLookAndFeel(nullptr);
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(0xff1a1a1a));
        g.setColour(juce::Colour(ZNColours::text));
        // The rule under a title changes the current colour, so the text colour is set again for
        // the next title. A title at y 10 has its rule at y 52, from x 30 to 2018, which leaves
        // the same margin of 30 on the right of the 2048 wide sheet.
        for (const auto& [title, y] : titles)
        {
            g.setFont(fontForStyle("Bold", 32.0f));
            g.drawText(title, 30, y, 1000, 40, juce::Justification::centredLeft);
            g.setColour(juce::Colour(0xff2d2a26));
            g.fillRect(30, y + 42, 1988, 2);
            g.setColour(juce::Colour(ZNColours::text));
        }
        g.setFont(fontForStyle("Regular", 20.0f));
        g.setColour(juce::Colour(ZNColours::grey));
        // A caption may reach 30 units past its control on both sides, so a 24 wide LED gets 84
        // units for its text. It stays on one line and is squeezed to no less than 0.7 of its
        // normal width.
        for (const auto& [text, bounds] : captions)
            g.drawFittedText(text, bounds.getX() - 30, bounds.getBottom() + 4, bounds.getWidth() + 60, 24,
                             juce::Justification::centredTop, 1, 0.7f);
    }

    ZNLookAndFeel base; // what the editor gives every control without its own
    // Public because the test walks through it at the end to check every placed control.
    std::vector<std::unique_ptr<juce::Component>> owned;

private:
    std::vector<std::pair<juce::String, int>> titles;
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> captions;
    std::vector<std::unique_ptr<juce::LookAndFeel>> lookAndFeels;
};

// Builds a look-and-feel from the given arguments and hands it to the gallery before returning a
// reference. One object can therefore serve several controls, and it outlives them all. LF has to
// be named by the caller, while the argument types are deduced.
template <typename LF, typename... Args>
LF& makeLookAndFeel(Gallery& gallery, Args&&... args)
{
    auto lf = std::make_unique<LF>(std::forward<Args>(args)...);
    auto& ref = *lf;
    gallery.keep(std::move(lf));
    return ref;
}

// Builds a button whose text is also its component name. The button only refers to lf, so lf must
// come from makeLookAndFeel() or live as long in some other way. The toggle state is set silently,
// as nothing here listens.
std::unique_ptr<juce::TextButton> textButton(const juce::String& text, juce::LookAndFeel& lf, bool on = false)
{
    auto b = std::make_unique<juce::TextButton>(text);
    b->setLookAndFeel(&lf);
    b->setToggleState(on, juce::dontSendNotification);
    return b;
}

TEST(WidgetGallery, EveryControlInItsStates)
{
    // The graph and the matrix are declared before the gallery because the modulation knobs hold a
    // pointer to the matrix, and the matrix one to the graph. Both must outlive the controls.
    ModTestGraph graph;
    ModMatrix matrix { &graph, graph.getModEndpoints() };
    auto gallery = std::make_unique<Gallery>();
    Gallery& g = *gallery;

    // ---- knobs
    g.section("Knobs", 10);
    // x is the left edge of the next control. Each block places its controls and moves x on by
    // their width plus a gap, and a new row starts by setting it back to 40.
    int x = 40;
    for (double v : { 0.0, 0.5, 1.0 })
    {
        auto knob = std::make_unique<ZNJuceKnob>(art("knobFaceA"), juce::NormalisableRange<double>(0.0, 1.0), nullptr);
        knob->setValue(v, juce::dontSendNotification);
        g.place(std::move(knob), { x, 80, 100, 100 }, "Knob " + juce::String(v));
        x += 150;
    }
    {
        auto knob = std::make_unique<ZNJuceKnob>(art("knobFaceB"), juce::NormalisableRange<double>(0.0, 1.0), nullptr);
        knob->setValue(0.3, juce::dontSendNotification);
        // The knob has been moved into the sheet by now, so the highlight is set through the
        // returned reference.
        auto& k = g.place(std::move(knob), { x, 80, 100, 100 }, "Position highlight");
        k.setPositionHighlight(art("knobPositionIndicator"), k);
        x += 150;
    }
    // With 32 frames to a step, these steps ask for frames 0, 64 and 128. The last is one past the
    // end of a 128-frame strip, where the knob shows frame 127.
    for (int step : { 0, 2, 4 })
    {
        auto snap = std::make_unique<ZNJuceKnobSnap>(art("knobFaceC"), 4, 0, 32, juce::NormalisableRange<double>(0.0, 4.0, 1.0),
                                                     nullptr, nullptr, 0);
        snap->setValue(step, juce::dontSendNotification);
        g.place(std::move(snap), { x, 80, 100, 100 }, "Stepped " + juce::String(step) + "/4");
        x += 150;
    }
    // Modulation knobs: LFO only, every kind, a bipolar CV depth, and the halo.
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcLfo1A, dstSynth1Cutoff, 3000));
    // Velocity, envelope, LFO and CV all go to the same destination, so that a single knob has
    // every kind of modulation to show.
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcVelocity, dstCntrl1LfoRate, 2000));
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcEnv1A, dstCntrl1LfoRate, 2500));
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcLfo1A, dstCntrl1LfoRate, 1500));
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcCv1, dstCntrl1LfoRate, 4000, kModFunctionNone, 0, kModOptionOffset));
    matrix.postSlot(kModCommandSetAndEnable, makeSlot(srcCv1, dstSynth2Cutoff, 6000, kModFunctionNone, 0, kModOptionOffset));
    // The LFO, velocity and envelope get fixed values so the picture does not depend on a running
    // engine. No value is set here for srcCv1, whose two slots carry the offset option instead.
    graph.setSource(srcLfo1A, Float4(0.8f));
    graph.setSource(srcVelocity, Float4(1.0f));
    graph.setSource(srcEnv1A, Float4(0.5f));
    // Runs after the slots and source values are in place and before the knobs call
    // updateModulation(), so what they read comes from a matrix that has processed this setup.
    matrix.process();
    struct ModCase
    {
        int destination;
        double value;
        const char* caption;
    };
    // The first three destinations have slots posted above. The fourth, dstSynth1Pitch, has none,
    // so its knob shows the selection without modulation of its own.
    const ModCase modCases[] = { { dstSynth1Cutoff, 0.4, "Mod: LFO" },
                                 { dstCntrl1LfoRate, 0.3, "Mod: all kinds" },
                                 { dstSynth2Cutoff, 0.6, "Mod: bipolar CV" },
                                 { dstSynth1Pitch, 0.5, "Selected (halo)" } };
    std::vector<ZNJuceKnobMod*> modKnobs;
    for (const auto& c : modCases)
    {
        auto knob = std::make_unique<ZNJuceKnobMod>(art("knobFaceA"), juce::NormalisableRange<double>(0.0, 1.0), nullptr,
                                                    &matrix);
        // The value belongs to the inner knob, while the parameter port and the modulation display
        // belong to the control around it.
        knob->getKnob().setValue(c.value, juce::dontSendNotification);
        knob->setParameter(destinationPort(c.destination), 0);
        // The control is larger than its knob face by 22 units on every side: 100 + 2 * 22 = 144,
        // and 58 + 22 = 80 puts the face level with the plain knobs in this row.
        auto& k = g.place(std::move(knob), { x - 22, 58, 144, 144 }, c.caption);
        // These bounds are given in the sheet's coordinates, not relative to the control: x and 80
        // are the same numbers a plain knob would be placed at.
        k.setKnobBounds(x, 80, 100, 100);
        // Needs the parameter port set above, and is called by hand so the display is up to date
        // before the single snapshot.
        k.updateModulation();
        modKnobs.push_back(&k);
        x += 165;
    }
    // Picking mode and the selected port together mark the fourth knob. Both are set on the shared
    // matrix, so they must be in place before the snapshot is drawn.
    matrix.destinationPicking = true;
    matrix.selectedDestination = destinationPort(dstSynth1Pitch);

    // ---- switches and buttons
    g.section("Switches", 230);
    x = 40;
    for (bool on : { false, true })
    {
        auto t = std::make_unique<ZNJuceButtonToggle>(art("toggle"), nullptr, nullptr, 0);
        t->setToggleState(on, juce::dontSendNotification);
        g.place(std::move(t), { x, 300, 60, 120 }, on ? "Toggle on" : "Toggle off");
        x += 110;
    }
    {
        auto s = std::make_unique<ZNJuceButtonToggleSwipe>(art("toggle"), nullptr);
        s->setToggleState(true, juce::dontSendNotification);
        g.place(std::move(s), { x, 300, 60, 120 }, "Swipe on");
        x += 110;
    }
    for (int stage : { 0, 1, 2 })
    {
        auto three = std::make_unique<ZNJuceButtonThreeStage>(art("switchThreeStage1"), art("switchThreeStage2"),
                                                              art("switchThreeStage3"), nullptr, nullptr, nullptr, 0);
        // Unlike the other controls, this one is told synchronously, so whatever it does on a
        // value change has finished before the snapshot. The pictures run in reverse: stage 0
        // shows the third image, stage 1 the second and stage 2 the first.
        three->setValue(stage, juce::sendNotificationSync);
        g.place(std::move(three), { x, 300, 60, 120 }, "3-stage " + juce::String(stage));
        x += 120;
    }
    for (bool down : { false, true })
    {
        auto stomp = std::make_unique<ZNJuceButton>(art("sourceButton"));
        // The pressed state is forced because this button draws its press and ignores its toggle
        // state.
        if (down)
            stomp->setState(juce::Button::buttonDown);
        g.place(std::move(stomp), { x, 320, 80, 80 }, down ? "Stomp pressed" : "Stomp");
        x += 120;
    }
    for (bool on : { false, true })
    {
        auto box = std::make_unique<ZNJuceButtonCheckbox>();
        box->setToggleState(on, juce::dontSendNotification);
        g.place(std::move(box), { x, 330, 60, 60 }, on ? "Check on" : "Check off");
        x += 100;
    }
    // The three counts cover no badge at all, one digit and two digits.
    for (int count : { 0, 3, 12 })
    {
        auto n = std::make_unique<ZNJuceButtonNotification>(art("menuNotification"), nullptr);
        n->setCount(count);
        g.place(std::move(n), { x, 300, 72, 128 }, "Badge " + juce::String(count));
        x += 110;
    }
    {
        auto& lf = makeLookAndFeel<LayerButtonLookAndFeel>(g);
        for (bool on : { true, false })
        {
            auto layer = std::make_unique<LayerButton>(on ? "Synth 1" : "Synth 2", nullptr);
            layer->setToggleState(on, juce::dontSendNotification);
            layer->setLookAndFeel(&lf);
            g.place(std::move(layer), { x, 330, 140, 60 }, on ? "Layer on" : "Layer off");
            x += 160;
        }
    }

    // ---- text and icon buttons
    g.section("Buttons", 470);
    x = 40;
    {
        auto& lf = makeLookAndFeel<SettingsToggleButtonLookAndFeel>(g, 0xff2d2a26u, 0xff317fe5u, 0xffd9d8d6u);
        for (bool on : { false, true })
        {
            // The button has no text, so only the caption tells the two states apart in words.
            g.place(textButton({}, lf, on), { x, 550, 80, 50 }, on ? "Switch on" : "Switch off");
            x += 110;
        }
    }
    {
        auto& lf = makeLookAndFeel<PopupButtonLookAndFeel>(g, art("chevronDown"));
        g.place(textButton("Major", lf), { x, 545, 220, 60 }, "Popup button");
        x += 250;
    }
    {
        auto& lf = makeLookAndFeel<FilterButtonLookAndFeel>(g, art("chevronDown"));
        for (bool on : { false, true })
        {
            g.place(textButton("Bass", lf, on), { x, 545, 220, 60 }, on ? "Filter on" : "Filter off");
            x += 250;
        }
    }
    {
        auto& lf = makeLookAndFeel<LibrarianSortButtonLookAndFeel>(g);
        for (bool on : { false, true })
        {
            g.place(textButton("Preset name", lf, on), { x, 550, 260, 50 }, on ? "Sort up" : "Sort down");
            x += 290;
        }
    }
    {
        auto& lf = makeLookAndFeel<SettingsLookAndFeel>(g);
        g.place(textButton("Export", lf), { x, 550, 180, 50 }, "Settings button");
        x += 210;
    }
    // A second row under the same title. The tallest buttons above end at 545 + 60 = 605 and their
    // captions at 633, which clears the row starting at 650.
    x = 40;
    {
        auto& lf = makeLookAndFeel<TagButtonLookAndFeel>(g);
        // State 0 is on, 1 is off, and 2 is off and disabled as well.
        for (int state = 0; state < 3; ++state)
        {
            auto b = textButton("Dark", lf, state == 0);
            // The on and off colours are set on the button itself, which takes precedence over
            // colours in the look-and-feel: dark text on light when on, light text on dark when
            // off.
            b->setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xffd9d8d6));
            b->setColour(juce::TextButton::buttonColourId, juce::Colour(0xff2d2a26));
            b->setColour(juce::TextButton::textColourOnId, juce::Colour(0xff1a1a1a));
            b->setColour(juce::TextButton::textColourOffId, juce::Colour(0xffd9d8d6));
            b->setEnabled(state != 2);
            g.place(std::move(b), { x, 660, 120, 46 }, state == 0 ? "Tag on" : state == 1 ? "Tag off" : "Tag disabled");
            x += 150;
        }
    }
    {
        auto& lf = makeLookAndFeel<TransparentButtonLookAndFeel>(g);
        g.place(textButton("Back to store", lf), { x, 660, 200, 46 }, "Transparent");
        x += 230;
    }
    {
        auto& lf = makeLookAndFeel<IconTextButtonLookAndFeel>(g, art("iconLibrary"));
        for (bool on : { true, false })
        {
            g.place(textButton("Library", lf, on), { x, 650, 260, 64 }, on ? "Icon on" : "Icon off");
            x += 280;
        }
    }
    {
        auto& lf = makeLookAndFeel<VelmoraPresetNameButtonLookAndFeel>(g);
        g.place(textButton("Deep Sub Growl", lf), { x, 660, 260, 46 }, "Preset name");
        x += 280;
    }
    {
        auto& lf = makeLookAndFeel<VelmoraCVMenuCheckboxLookAndFeel>(g);
        for (bool on : { true, false })
        {
            auto b = std::make_unique<juce::ToggleButton>(on ? "CV 1 to Cutoff" : "CV 2 to Pitch");
            b->setToggleState(on, juce::dontSendNotification);
            b->setLookAndFeel(&lf);
            g.place(std::move(b), { x, 660, 250, 46 }, on ? "CV menu row on" : "CV menu row off");
            x += 260;
        }
    }

    // ---- menus and combo boxes
    g.section("Menus and combo boxes", 750);
    x = 40;
    {
        auto& presets = makeLookAndFeel<PresetsMenuLookAndFeel>(g);
        g.place(textButton("Rename", presets), { x, 820, 160, 44 }, "Preset menu");
        auto disabled = textButton("Delete", presets);
        disabled->setEnabled(false);
        g.place(std::move(disabled), { x, 900, 160, 44 }, "Disabled");
        x += 190;
        auto& action = makeLookAndFeel<ActionMenuLookAndFeel>(g);
        auto hovered = textButton("Save as...", action);
        // Stands in for a mouse pointer, which an offscreen sheet does not have.
        hovered->setState(juce::Button::buttonOver);
        g.place(std::move(hovered), { x, 820, 220, 44 }, "Action menu hover");
        g.place(textButton("Show in folder", action), { x, 900, 220, 44 }, "Action menu");
        x += 250;
        auto& save = makeLookAndFeel<SaveMenuLookAndFeel>(g);
        auto ok = textButton("Save", save);
        ok->setColour(juce::TextButton::buttonColourId, juce::Colour(0xff555555));
        g.place(std::move(ok), { x, 820, 160, 50 }, "Popup button");
        x += 190;
    }
    {
        auto& mod = makeLookAndFeel<ModComboBoxLookAndFeel>(g);
        auto box = std::make_unique<juce::ComboBox>();
        box->addItem("Scale", 1);
        box->addItem("Offset", 2);
        // Selection goes by item id, not by position. Ids start at 1 because JUCE keeps 0 for
        // nothing selected.
        box->setSelectedId(1, juce::dontSendNotification);
        box->setLookAndFeel(&mod);
        g.place(std::move(box), { x, 820, 260, 44 }, "Mod combo box");
        auto& popup = makeLookAndFeel<PopupComboBoxLookAndFeel>(g, art("chevronDown"));
        auto box2 = std::make_unique<juce::ComboBox>();
        box2->addItem("Dorian", 1);
        box2->setSelectedId(1, juce::dontSendNotification);
        box2->setLookAndFeel(&popup);
        g.place(std::move(box2), { x, 900, 260, 50 }, "Popup combo box");
        x += 290;
    }
    {
        // The program's own combo box, open, its popup hosted by the sheet.
        auto box = std::make_unique<ZNJuceComboBox>();
        // Counting the items already present gives the ids 1 to 6, so the selection of id 4 below
        // is "Dorian".
        for (const char* name : { "Chromatic", "Major", "Minor", "Dorian", "Phrygian", "Lydian" })
            box->addItem(name, box->getNumItems() + 1);
        box->setSelectedId(4, juce::dontSendNotification);
        // No caption here: the sheet paints captions beneath its children, and the open popup of
        // six rows, 6 * 32 = 192 high, would cover it.
        auto& b = g.place(std::move(box), { x, 820, 260, 50 }, {});
        // The box sits directly on the sheet, so both offsets are 0. The popup becomes a child of
        // the sheet but is not in owned, so the check at the end does not visit it.
        b.attachPopupTo(&g, 0, 0);
        b.showPopup();
        // Options are counted from 0, so this puts the hover on "Major" while "Dorian", at index
        // 3, is the selected row.
        b.getOption(1)->setState(juce::Button::buttonOver);
        x += 290;
        auto closed = std::make_unique<ZNJuceComboBox>();
        closed->addItem("Omni", 1);
        closed->setSelectedId(1, juce::dontSendNotification);
        auto& c = g.place(std::move(closed), { x, 820, 200, 50 }, "Combo box closed");
        // Attached but not opened. Showing this popup would close the one above, as one popup at
        // most is open in the process.
        c.attachPopupTo(&g, 0, 0);
        x += 230;
    }
    {
        auto& cv = makeLookAndFeel<CVButtonLookAndFeel>(g, art("chevronDown"));
        for (bool marked : { false, true })
        {
            auto b = textButton("CV 1", cv);
            // The focus outline flag is the one property that differs between the two buttons, and
            // so what marks the second.
            b->setHasFocusOutline(marked);
            b->setColour(juce::TextButton::textColourOffId, juce::Colour(0xffd9d8d6));
            g.place(std::move(b), { x, 820 + (marked ? 80 : 0), 220, 50 }, marked ? "CV button marked" : "CV button");
        }
        // Moved on after the loop, because the two buttons stand one above the other at the same
        // x, at 820 and 900.
        x += 250;
        auto& group = makeLookAndFeel<ButtonGroupLookAndFeel>(g);
        for (bool on : { true, false })
        {
            auto b = textButton(on ? "Sources" : "Destinations", group, on);
            b->setColour(juce::TextButton::textColourOnId, juce::Colour(0xffd9d8d6));
            g.place(std::move(b), { x, 820 + (on ? 0 : 80), 220, 50 }, on ? "Group on" : "Group off");
        }
        x += 250;
    }

    // ---- sliders, LEDs and the rest
    g.section("Sliders, LEDs, labels", 1010);
    x = 40;
    {
        auto& mod = makeLookAndFeel<ModSliderLookAndFeel>(g);
        auto s = std::make_unique<juce::Slider>(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        // A range with zero in the middle: 35 lies at (35 + 100) / 200 = 0.675 of the track, to
        // the right of its centre.
        s->setRange(-100.0, 100.0, 0.01);
        s->setValue(35.0, juce::dontSendNotification);
        s->setColour(juce::Slider::trackColourId, juce::Colour(0xff317fe5));
        s->setLookAndFeel(&mod);
        g.place(std::move(s), { x, 1070, 300, 60 }, "Mod amount slider");
        x += 330;
        auto& tempo = makeLookAndFeel<TempoSliderLookAndFeel>(g);
        auto t = std::make_unique<juce::Slider>(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        // Here the range does not start at zero, so 120 lies at (120 - 20) / 280, about 0.36 of
        // the track.
        t->setRange(20.0, 300.0, 1.0);
        t->setValue(120.0, juce::dontSendNotification);
        t->setColour(juce::Slider::trackColourId, juce::Colour(0xffd9d8d6));
        t->setLookAndFeel(&tempo);
        g.place(std::move(t), { x, 1060, 300, 80 }, "Tempo slider");
        x += 330;
    }
    {
        auto& vertical = makeLookAndFeel<SliderVerticalLookAndFeel>(g, art("faderCap"));
        // Both ends of the travel are included, where the cap is closest to the edge of the
        // control.
        for (double v : { 0.0, 0.6, 1.0 })
        {
            auto s = std::make_unique<juce::Slider>(juce::Slider::LinearVertical, juce::Slider::NoTextBox);
            s->setRange(0.0, 1.0);
            s->setValue(v, juce::dontSendNotification);
            s->setLookAndFeel(&vertical);
            g.place(std::move(s), { x, 1040, 60, 200 }, "Fader " + juce::String(v));
            x += 90;
        }
    }
    {
        auto fine = std::make_unique<ZNJuceSliderFine>();
        fine->setRange(0.0, 10.0, 1.0);
        fine->setValue(6.0, juce::dontSendNotification);
        g.place(std::move(fine), { x, 1080, 240, 40 }, "Fine slider");
        x += 270;
    }
    std::vector<ZNJuceLed*> leds;
    for (float level : { 0.0f, 1.0f })
    {
        // The last argument is the number of frames in the strip: 2 for this LED, 64 for the
        // modulator LEDs below.
        auto led = std::make_unique<ZNJuceLedGlow>(art("ledStrip"), art("ledGlow"), 2);
        auto& l = g.place(std::move(led), { x, 1085, 24, 24 }, level > 0 ? "LED on" : "LED off");
        l.setLevel(level);
        x += 80;
    }
    for (float level : { 0.25f, 0.6f, 1.0f })
    {
        auto led = std::make_unique<ZNJuceLedGlow>(art("modulatorLedStrip"), art("modulatorLedGlow"), 64);
        auto& l = g.place(std::move(led), { x, 1080, 36, 36 }, "Mod " + juce::String(level));
        l.setLevel(level);
        x += 90;
    }
    g.section("Background, label, text editor", 1280);
    x = 40;
    {
        auto background = std::make_unique<ZNJuceBackgroundImage>();
        background->setImage(art("packThumbnail1"));
        g.place(std::move(background), { x, 1340, 100, 100 }, "Background image");
        x += 200;
        auto label = std::make_unique<ZNJuceLabel>();
        label->setText("Label", juce::dontSendNotification);
        label->setFont(fontForStyle("Book", 28.0f));
        g.place(std::move(label), { x, 1370, 120, 40 }, "Label");
        x += 170;
        auto editor = std::make_unique<ZNJuceTextEditor>();
        // The font comes before the text because a JUCE text editor applies setFont() only to text
        // added afterwards.
        editor->setFont(fontForStyle("Book", 28.0f));
        editor->setText("My preset");
        g.place(std::move(editor), { x, 1366, 220, 44 }, "Text editor");
    }

    // Every placed control drew something inside its bounds.
    const auto sheet = snapshot(g);
    // All controls are checked against one snapshot. Their bounds can be used as pixel positions
    // because they are direct children of the sheet.
    for (auto& c : g.owned)
    {
        // Clipping matters because JUCE returns a transparent colour for a pixel outside the
        // image, which differs from the page and would count as drawn. A control wholly off the
        // sheet gets an empty area, skips the loops and fails.
        const auto area = c->getBounds().getIntersection(sheet.getBounds());
        bool drawn = false;
        // Must equal the fill colour in paint(). If the two differed, bare page would count as
        // drawn and the check could not fail.
        const juce::Colour page(0xff1a1a1a);
        // Looks at every second pixel in both directions, a quarter of the area, and stops at the
        // first one that is not page colour.
        for (int y = area.getY(); y < area.getBottom() && !drawn; y += 2)
            for (int xx = area.getX(); xx < area.getRight() && !drawn; xx += 2)
                drawn = sheet.getPixelAt(xx, y) != page;
        // The bounds in the message identify the control that stayed blank.
        EXPECT_TRUE(drawn) << c->getBounds().toString();
    }
    // A failed EXPECT_TRUE does not end the test, so the sheet is written even when a control drew
    // nothing, and can then be looked at.
    writePng(sheet, galleryFolder().getChildFile("widgets.png"));
    // The popup is a child of the sheet, so it is closed while both the sheet and its box still
    // exist.
    ZNJuceComboBox::closeAllPopups();
    // Destroys the controls while the matrix they point to is alive. The reference g must not be
    // used after this.
    gallery.reset();
}
} // namespace
} // namespace velmora::test
