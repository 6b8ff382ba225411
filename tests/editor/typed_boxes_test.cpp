// A number typed into a knob's box or a value box in the editor lands on a value that shows that
// number, as it does in a host's field, however it is spelt.
#include "pages_fixture.h"
#include "browser/settings_panel.h"
#include "editor/mod_panels.h"
#include "editor/output_panel.h"
#include "editor/synth_panel.h"
#include "support/comma_locale.h"
#include "support/message_loop.h"
#include "widgets/zn_juce_knob_mod.h"

#include <functional>

using namespace velmora;
using namespace velmora::test;

TEST(TypedBoxes, ATypedNumberShowsItselfInTheKnobsBoxAndTheParameter)
{
    EditorRig rig;
    struct Row
    {
        const char* control; // a synth page's suffix or an output page's id
        const char* id;
        const char* typed;
        const char* shows;
    };
    const Row rows[] = {
        { "LowPassCutoff", "synth1LowPassCutoff", "17.18", "17.18 Hz" },
        { "LowPassCutoff", "synth1LowPassCutoff", "17,18 hz", "17.18 Hz" },
        { "LowPassCutoff", "synth1LowPassCutoff", "\u0661\u0667\u066b\u0661\u0668 Hz", "17.18 Hz" },
        { "LowPassCutoff", "synth1LowPassCutoff", "1000", "1000.00 Hz" },
        { "LowPassCutoff", "synth1LowPassCutoff", "200 Hz", "200.00 Hz" },
        { "compThreshold", "compThreshold", "-6 dB", "-6.00 dB" },
        { "synthVolumeParam", "synthVolumeParam", "-6.00", "-6.00dB" },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(juce::String(row.id) + " \"" + juce::String::fromUTF8(row.typed) + "\"");
        juce::Component* control = rig.editor->getSynthPanel(0).getControl(row.control);
        if (control == nullptr)
            control = rig.editor->getOutputPanel().getControl(row.control);
        auto* knob = dynamic_cast<juce::Slider*>(control);
        if (auto* withModulation = dynamic_cast<ZNJuceKnobMod*>(control))
            knob = &withModulation->getKnob();
        ASSERT_NE(knob, nullptr);
        knob->setValue(knob->getValueFromText(juce::String::fromUTF8(row.typed)), juce::sendNotificationSync);
        EXPECT_EQ(knob->getTextFromValue(knob->getValue()), row.shows);
        EXPECT_EQ(rig.processor->getValueTreeState().getParameter(row.id)->getCurrentValueAsText(), row.shows);
    }
}

namespace
{
// Typed into the box the slider opens, then Return, as the user does.
void typeIntoValueBox(juce::Slider& slider, const juce::String& text)
{
    slider.showTextBox();
    juce::Label* box = valueBoxOf(slider);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->getCurrentTextEditor(), nullptr);
    box->getCurrentTextEditor()->setText(text);
    box->getCurrentTextEditor()->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    runMessages(20); // the field tells its label of Return through the message loop
}

// The press of a fine drag (Ctrl) that moves nothing.
void pressForAFineDrag(juce::Slider& slider)
{
    const juce::Point<float> at(slider.getWidth() * 0.3f, slider.getHeight() * 0.5f);
    const auto now = juce::Time::getCurrentTime();
    const auto mods = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    slider.mouseDown(juce::MouseEvent(source, at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, now, at, now, 1, false));
    slider.mouseUp(juce::MouseEvent(source, at, juce::ModifierKeys(), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, now,
                                    at, now, 1, false));
}

struct ValueBoxCase
{
    const char* box;
    const char* typed;
    const char* shows;
    double stored; // the slot's hundredths of a percent, the tempo or the tuning
};

void checkTypedValueBox(juce::Slider& slider, const ValueBoxCase& c, const std::function<double()>& stored)
{
    const juce::String typed = juce::String::fromUTF8(c.typed);
    SCOPED_TRACE(juce::String(c.box) + " \"" + typed + "\"");
    slider.setValue(slider.getMinimum() + 1.0, juce::sendNotificationSync);
    runMessages(20); // the panels that mirror the value follow it
    typeIntoValueBox(slider, typed);
    EXPECT_EQ(slider.getTextFromValue(slider.getValue()), juce::String::fromUTF8(c.shows));
    EXPECT_NEAR(stored(), c.stored, 1e-4);
    // A fine drag's press that moves nothing leaves the typed value where it is.
    pressForAFineDrag(slider);
    EXPECT_EQ(slider.getTextFromValue(slider.getValue()), juce::String::fromUTF8(c.shows));
    EXPECT_NEAR(stored(), c.stored, 1e-4);
}
} // namespace

// A number typed into a value box that shows two decimals (the modulation amounts, the tempo,
// the tuning) lands on the value that shows it, as in a host's field, in any script and under
// any locale; the steps of a drag are for drags.
TEST(TypedBoxes, AFractionTypedIntoAValueBoxLandsOnTheValueThatShowsIt)
{
    const ValueBoxCase amounts[] = {
        { "Direct Amount", "25,5", "25.50%", 2550 },
        { "Direct Amount", "25.5%", "25.50%", 2550 },
        { "Direct Amount", "25.25", "25.25%", 2525 },
        { "Direct Amount", "0.4", "0.40%", 40 },
        { "Direct Amount", "\u0661\u0662\u066b\u0663\u0664", "12.34%", 1234 },
        { "Direct Amount", "\uff11\uff12\uff0e\uff15 %", "12.50%", 1250 },
        { "Direct Amount", "\u22125,75", "-5.75%", -575 },
        { "Controller Amount", "33,33", "33.33%", 3333 },
        { "Function Amount", "-0.01", "-0.01%", -1 },
        { "Function Amount", "99,99 %", "99.99%", 9999 },
    };
    const ValueBoxCase tempos[] = {
        { "Tempo", "90,5", "90.50 bpm", 90.5 },
        { "Tempo", "120.25 bpm", "120.25 bpm", 120.25 },
        { "Tempo", "\u0669\u0660\u066b\u0665", "90.50 bpm", 90.5 },
    };
    const ValueBoxCase tunings[] = { { "Tuning", "440,25 Hz", "440.25 Hz", 440.25 }, { "Tuning", "432.1", "432.10 Hz", 432.1 } };

    const auto check = [&] {
        {
            EditorRig rig;
            const LfoRouting routing = routeAnLfo(*rig.processor);
            ASSERT_NE(routing.lfo, nullptr);
            const ModEndpoint* lfo = routing.lfo;
            const ModEndpoint* destination = routing.destination;
            ModMatrix* matrix = rig.processor->getModMatrix();
            SectionOptionMod row(juce::String(lfo->port), lfo->kind);
            rig.editor->addChildComponent(row);
            auto& details = rig.editor->getModDetails();
            details.showSource(&row, lfo->port, destination->port);
            SharedModSlot* slot = matrix->getSlot(destination->port, lfo->port);
            ASSERT_NE(slot, nullptr);
            for (const ValueBoxCase& c : amounts)
            {
                const juce::String box(c.box);
                juce::Slider& slider = box == "Direct Amount"       ? details.getDirectAmountSlider()
                                       : box == "Controller Amount" ? details.getControllerAmountSlider()
                                                                    : details.getFunctionAmountSlider();
                auto& field = box == "Direct Amount"       ? slot->amount
                              : box == "Controller Amount" ? slot->controllerAmount
                                                           : slot->functionParameter;
                checkTypedValueBox(slider, c, [&] { return static_cast<double>(field.load()); });
            }
            details.showSource(nullptr, -1, -1);
            rig.editor->removeChildComponent(&row);
        }
        {
            StandaloneScope standalone;
            EditorRig rig;
            auto& page = static_cast<SettingsPanel&>(rig.editor->getSettingsPanel()).getAdvancedPage();
            ASSERT_NE(page.getTempoSlider(), nullptr);
            for (const ValueBoxCase& c : tempos)
                checkTypedValueBox(*page.getTempoSlider(), c, [&] { return static_cast<double>(rig.processor->getTempo()); });
        }
        EditorRig rig;
        auto& page = static_cast<SettingsPanel&>(rig.editor->getSettingsPanel()).getAdvancedPage();
        ASSERT_NE(page.getTuningSlider(), nullptr);
        for (const ValueBoxCase& c : tunings)
            checkTypedValueBox(*page.getTuningSlider(), c,
                         [&] { return static_cast<double>(rig.processor->getBaseFrequency()); });
    };
    check();
    {
        VELMORA_UNDER_COMMA_LOCALE(german);
        check();
    }
    VELMORA_UNDER_TURKISH_LOCALE(turkish);
    check();
}
