/*
 * Shows the preferences and, in the standalone application, the audio device choices, and carries
 * the user's changes to the engine, editor or device manager and into the settings.
 * setAudioDeviceManager starts the audio side: it applies the stored choices, fills the boxes and
 * registers for the manager's change messages, which lead back to refreshDeviceLists. That method
 * copies the manager's state into arrays, currentTypeName and rememberedSetup. comboBoxChanged
 * later turns a box position into a value through those arrays, so the two must agree on order.
 * Controls are filled without notification, which keeps a refresh from acting as a user's choice.
 */
#include "browser/settings_panel_config.h"

#include "browser/settings_panel_midi.h"
#include "editor/velmora_editor.h"
#include "platform/number_text.h"

#include <cstdio>

namespace velmora
{
// Reads the four keys that comboBoxChanged writes, so a key renamed in one place must be renamed
// in the other.
StoredAudioSettings StoredAudioSettings::read(UserSettings& settings)
{
    StoredAudioSettings s;
    // A key without a usable number becomes 0.0, which applyTo takes as "no choice".
    s.sampleRate = settings.getNumber("sampleRate").value_or(0.0);
    s.bufferSize = settings.getInteger("bufferSize", 0);
    s.deviceType = settings.getValue("audioDeviceType");
    s.output = settings.getValue("audioOut");
    return s;
}

// Works on its own copy of the setup and overwrites just the fields with a usable stored choice,
// so the rest keep what the manager had. With a stored rate of 48000, size 0 and output "X" while
// names holds only "Y", the rate changes and the size and output stay.
juce::AudioDeviceManager::AudioDeviceSetup StoredAudioSettings::applyTo(juce::AudioDeviceManager::AudioDeviceSetup setup,
                                                                        const juce::StringArray& names) const
{
    if (sampleRate > 0.0)
        setup.sampleRate = sampleRate;
    if (bufferSize >= 1)
        setup.bufferSize = bufferSize;
    if (output.isNotEmpty() && names.contains(output))
        setup.outputDeviceName = output;
    return setup;
}

namespace
{
// Makes the text stored under "sampleRate", which StoredAudioSettings::read later parses as a
// number.
juce::String rateText(double rate)
{
    return juce::String(platform::fixedText(rate));
}

juce::StringArray outputNamesOf(juce::AudioDeviceManager& manager)
{
    // Without a current device type there is nothing to ask, so the list is empty and applyTo then
    // ignores a stored output. The false argument asks for output names, not inputs.
    if (auto* type = manager.getCurrentDeviceTypeObject())
        return type->getDeviceNames(false);
    return {};
}
} // namespace

SettingsPanelConfig::SettingsPanelConfig(VelmoraProcessor& p, VelmoraEditor& e)
    : processor(p), editor(e), standalone(SynthBaseProcessor::isStandalone())
{
    // These labels and the three toggles belong to plug-in and standalone alike, so they are added
    // unconditionally.
    setUpSettingsLabel(*this, title, "configTitle", "Configuration", "Bold", 42.0f);
    setUpSettingsLabel(*this, silentLabel, "configSilent", "Silent Preset Changes", "Book", 28.0f);
    setUpSettingsLabel(*this, highlightLabel, "configKnobPositionHighlight", "Knob Position Highlight", "Book", 28.0f);
    setUpSettingsLabel(*this, resetLabel, "configknobResetUsePreset", "Reset Uses Stored Value", "Book", 28.0f);
    for (auto* toggle : { &silentToggle, &highlightToggle, &resetToggle })
    {
        toggle->setLookAndFeel(&toggleLookAndFeel);
        addAndMakeVisible(toggle);
    }

    // The audio section is built always, shown only in the standalone application.
    setUpSettingsLabel(*this, audioTitle, "configAudioTitle", "Audio", "Bold", 42.0f, standalone);
    setUpSettingsLabel(*this, sampleRateLabel, "configSampleRate", "Sample Rate", "Book", 28.0f, standalone);
    setUpSettingsLabel(*this, bufferSizeLabel, "configBufferSize", "Buffer Size", "Book", 28.0f, standalone);
    setUpSettingsLabel(*this, deviceTypeLabel, "audioDeviceTypeLabel", "Audio Device", "Book", 28.0f, standalone);
    setUpSettingsLabel(*this, outputLabel, "audioOutDeviceLabel", "Output", "Book", 28.0f, standalone);
    for (auto* box : { &sampleRateBox, &bufferSizeBox, &deviceTypeBox, &outputBox })
    {
        // Listener and look-and-feel are set even where the box is never added to the page; the
        // destructor undoes both for the same four boxes without asking about standalone.
        box->setTextWhenNothingSelected("-");
        box->setLookAndFeel(&comboLookAndFeel);
        box->addListener(this);
        if (standalone)
            addAndMakeVisible(box);
    }
    setUpSettingsLabel(*this, audioStatus, "configAudioStatus", {}, "Book", 24.0f, standalone);
    audioStatus.setJustificationType(juce::Justification::topLeft);
    // Must follow setUpSettingsLabel, which sets the common text colour and would overwrite this
    // one.
    audioStatus.setColour(juce::Label::textColourId, juce::Colour(0xffe8a33d));
    // A minimum scale of 1 forbids squeezing the glyphs, so a long explanation breaks into lines
    // instead.
    audioStatus.setMinimumHorizontalScale(1.0f);
    // setUpSettingsLabel has just made the label visible in the standalone application. It stays
    // hidden until refreshDeviceLists finds that no device plays.
    audioStatus.setVisible(false);
}

SettingsPanelConfig::~SettingsPanelConfig()
{
    // The manager is not owned here; left registered, it would later call a destroyed page.
    if (deviceManager != nullptr)
        deviceManager->removeChangeListener(this);
    // The look-and-feel members are declared after the controls and are therefore destroyed first.
    // The controls must let go of them before that happens.
    for (auto* toggle : { &silentToggle, &highlightToggle, &resetToggle })
        toggle->setLookAndFeel(nullptr);
    for (auto* box : { &sampleRateBox, &bufferSizeBox, &deviceTypeBox, &outputBox })
    {
        box->removeListener(this);
        box->setLookAndFeel(nullptr);
    }
}

void SettingsPanelConfig::resized()
{
    const int w = getWidth();
    // Toggles start at w - 90 and are 64 wide, which leaves the same margin of 26 on the right as
    // on the left. A width of 400 gives labels 280 wide, ending at 306, just short of the toggles
    // at 310.
    const int wide = static_cast<int>(0.7 * w);
    title.setBounds(26, 28, w, 42);
    silentLabel.setBounds(26, 96, wide, 40);
    silentToggle.setBounds(w - 90, 96, 64, 40);
    highlightLabel.setBounds(26, 146, wide, 40);
    highlightToggle.setBounds(w - 90, 146, 64, 40);
    resetLabel.setBounds(26, 196, wide, 40);
    resetToggle.setBounds(w - 90, 196, 64, 40);
    audioTitle.setBounds(26, 258, w, 42);
    sampleRateLabel.setBounds(26, 326, 172, 40);
    sampleRateBox.setBounds(198, 326, 172, 40);
    bufferSizeLabel.setBounds(26, 376, 172, 40);
    bufferSizeBox.setBounds(198, 376, 172, 40);
    deviceTypeLabel.setBounds(26, 426, 345, 40);
    deviceTypeBox.setBounds(26, 476, 345, 40);
    outputLabel.setBounds(26, 526, 345, 40);
    outputBox.setBounds(26, 576, 345, 40);
    audioStatus.setBounds(26, 636, 345, 190);
    for (auto* box : { &sampleRateBox, &bufferSizeBox, &deviceTypeBox, &outputBox })
        box->attachPopupTo(this, 0, 0);
}

void SettingsPanelConfig::buttonClicked(juce::Button* button)
{
    // Each branch hands the new state to its live target and stores it as "1" or "0", the form
    // that refresh reads back as an integer.
    const bool s = button->getToggleState();
    auto& settings = processor.getSettings();
    if (button == &silentToggle)
    {
        // With no engine the choice is still stored.
        if (auto* engine = processor.getEngine())
            engine->setSilentPresetChanges(s);
        settings.setValue("silentPresetChanges", s ? "1" : "0");
    }
    else if (button == &highlightToggle)
    {
        editor.setKnobPositionHighlight(s);
        settings.setValue("knobPositionHighlight", s ? "1" : "0");
    }
    else if (button == &resetToggle)
    {
        // Written first: the editor reads the key back.
        settings.setValue("knobResetUsePreset", s ? "1" : "0");
        editor.applyKnobResetSetting();
    }
}

// Guards the rebuilding of the boxes: refresh and refreshDeviceLists leave them alone while the
// user has one of the four lists open.
bool SettingsPanelConfig::anyPopupShown() const
{
    for (auto* box : { &sampleRateBox, &bufferSizeBox, &deviceTypeBox, &outputBox })
        if (box->isPopupShown())
            return true;
    return false;
}

void SettingsPanelConfig::refresh()
{
    // Becoming visible calls this method again, so changes skipped while hidden are picked up
    // then.
    if (!isVisible())
        return;
    auto& settings = processor.getSettings();
    auto* engine = processor.getEngine();
    // Taken from the engine, not from the stored key, and shown as off while there is no engine.
    // The other two toggles come from the settings.
    silentToggle.setToggleState(engine != nullptr && engine->getSilentPresetChanges(), juce::dontSendNotification);
    highlightToggle.setToggleState(settings.getInteger("knobPositionHighlight", 0) != 0,
                                   juce::dontSendNotification);
    resetToggle.setToggleState(settings.getInteger("knobResetUsePreset", 0) != 0, juce::dontSendNotification);
    if (standalone)
        refreshDeviceLists();
    if (!anyPopupShown())
        for (auto* box : { &sampleRateBox, &bufferSizeBox, &deviceTypeBox, &outputBox })
            box->updatePopup();
}

// Moves the page to another manager; null detaches it. The old manager is left before the pointer
// is overwritten, because afterwards it could no longer be reached. In a plug-in the pointer is
// kept but nothing is applied or listened to.
void SettingsPanelConfig::setAudioDeviceManager(juce::AudioDeviceManager* manager)
{
    if (deviceManager != nullptr)
        deviceManager->removeChangeListener(this);
    deviceManager = manager;
    if (!standalone || deviceManager == nullptr)
        return;
    // Applied before the lists are read, so that the boxes show the devices that result from the
    // stored choices.
    applyStoredAudioSettings();
    refreshDeviceLists();
    deviceManager->addChangeListener(this);
}

// Needs a manager; comboBoxChanged checks for one before it calls this. A refused setup is only
// logged in debug builds: the caller is not told, and lastOpenError keeps its value.
void SettingsPanelConfig::applySetup(const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    const auto error = deviceManager->setAudioDeviceSetup(setup, true);
    if (error.isNotEmpty())
    {
        DBG("Audio device setup: " << error);
    }
}

// Restores the stored choices in two steps, type first, and falls back to default devices if that
// leaves nothing open. lastOpenError carries the outcome to the status text.
void SettingsPanelConfig::applyStoredAudioSettings()
{
    if (deviceManager == nullptr)
        return;
    const auto stored = StoredAudioSettings::read(processor.getSettings());
    // The type must be switched before the setup is built, since the output names checked by
    // applyTo are those of the current type. A stored type that the manager does not list is
    // passed over and the current one stays.
    if (stored.deviceType.isNotEmpty())
        for (auto* type : deviceManager->getAvailableDeviceTypes())
            if (type->getTypeName() == stored.deviceType)
            {
                deviceManager->setCurrentAudioDeviceType(stored.deviceType, true);
                break;
            }
    const auto setup = stored.applyTo(deviceManager->getAudioDeviceSetup(), outputNamesOf(*deviceManager));
    // An empty result means success. The true argument marks this as an explicit choice, which the
    // manager includes in the state it can save.
    lastOpenError = deviceManager->setAudioDeviceSetup(setup, true);
    if (lastOpenError.isNotEmpty() || deviceManager->getCurrentAudioDevice() == nullptr)
    {
        // Asks for no inputs and two outputs, without saved state, and allows a default device.
        const auto error = deviceManager->initialise(0, 2, nullptr, true, {}, nullptr);
        // A fallback error replaces the first one; if the fallback succeeds, the first error is
        // kept. So "busy" followed by success stays "busy", and "busy" followed by "none" becomes
        // "none".
        if (error.isNotEmpty() || lastOpenError.isEmpty())
            lastOpenError = error;
    }
}

// Tests causes from the broadest to the narrowest, so the first match is the most basic obstacle:
// no types, none selected, no outputs, a failed open, nothing chosen. The order also protects the
// calls on type, which come after its null test. With type "ALSA" and the error "Device busy" plus
// a line break, the middle part reads "ALSA could not open the device: Device busy.", as trimEnd
// drops the break before the full stop.
juce::String SettingsPanelConfig::describeMissingAudio(juce::AudioDeviceManager& manager, const juce::String& lastError)
{
    juce::String why;
    auto* type = manager.getCurrentDeviceTypeObject();
    const juce::String typeName = manager.getCurrentAudioDeviceType();
    if (manager.getAvailableDeviceTypes().isEmpty())
        why = "this system offers no audio system.";
    else if (type == nullptr || typeName.isEmpty())
        why = "no audio system is selected.";
    else if (type->getDeviceNames(false).isEmpty())
        why = typeName == "JACK" ? juce::String("the JACK server is not running.")
                                 : typeName + " finds no output device (no sound card?).";
    else if (lastError.isNotEmpty())
        why = typeName + " could not open the device: " + lastError.trimEnd() + ".";
    else
        why = "no output device is chosen.";
    return "No audio device is open: " + why
           + " The instrument makes no sound; edits still take effect. Choose an audio system above.";
}

// Brings the cached lists, the boxes and the status text in line with the manager. It can also act
// on the manager, by trying to open a device when none plays.
void SettingsPanelConfig::refreshDeviceLists()
{
    // Clearing a box would change a list the user is choosing from, so an open popup blocks the
    // rebuild. The skipped call is not queued; the next one reads the manager afresh.
    if (!isVisible() || !standalone || deviceManager == nullptr || anyPopupShown())
        return;
    typeNames.clear();
    sampleRates.clear();
    bufferSizes.clear();

    // Without a playing device, the setup remembered from the last refresh is tried again, and its
    // error is kept for the status text.
    auto* device = deviceManager->getCurrentAudioDevice();
    if (device == nullptr || deviceManager->getCurrentAudioDeviceType().isEmpty() || !device->isPlaying())
        lastOpenError = deviceManager->setAudioDeviceSetup(rememberedSetup, true);
    currentTypeName = deviceManager->getCurrentAudioDeviceType();

    for (auto* type : deviceManager->getAvailableDeviceTypes())
        typeNames.add(type->getTypeName());
    if (auto* type = deviceManager->getCurrentDeviceTypeObject())
    {
        // Device names come from the last scan, so scanning first lets newly connected devices
        // appear.
        type->scanForDevices();
        outputNames = type->getDeviceNames(false);
    }
    else
        outputNames.clear();

    if (rememberedSetup.outputDeviceName.isNotEmpty() && !outputNames.contains(rememberedSetup.outputDeviceName))
    {
        rememberedSetup.outputDeviceName = {};
        deviceManager->setAudioDeviceSetup(rememberedSetup, true);
    }
    // Rates and sizes are known only for an open device. Without one, both arrays stay as emptied
    // above and their boxes show "-".
    if (auto* current = deviceManager->getCurrentAudioDevice())
    {
        sampleRates = current->getAvailableSampleRates();
        bufferSizes = current->getAvailableBufferSizes();
    }
    // Read back after the attempts above, so the boxes show what the manager holds and not what
    // was asked for.
    rememberedSetup = deviceManager->getAudioDeviceSetup();

    // Rebuilt without notification: showing the manager's state must not re-apply it.
    sampleRateBox.clear(juce::dontSendNotification);
    // The rounded rate serves as the item id: 44100.0 becomes "44100" with id 44100, which the
    // selection below finds by rounding in the same way. Zero is skipped because a combo box
    // reserves id 0 for "nothing selected".
    for (double rate : sampleRates)
        if (const int r = juce::roundToInt(rate); r != 0)
            sampleRateBox.addItem(juce::String(r), r);
    sampleRateBox.setSelectedId(juce::roundToInt(rememberedSetup.sampleRate), juce::dontSendNotification);

    bufferSizeBox.clear(juce::dontSendNotification);
    for (int size : bufferSizes)
        if (size != 0)
            bufferSizeBox.addItem(juce::String(size), size);
    bufferSizeBox.setSelectedId(rememberedSetup.bufferSize, juce::dontSendNotification);

    deviceTypeBox.clear(juce::dontSendNotification);
    for (int i = 0; i < typeNames.size(); ++i)
        if (typeNames[i].isNotEmpty())
            deviceTypeBox.addItem(typeNames[i], i + 1);
    // Ids are positions plus one. The second of three types has index 1 and id 2; a name not in
    // the list gives -1 + 1 = 0, which selects nothing. The output box follows the same rule.
    deviceTypeBox.setSelectedId(typeNames.indexOf(currentTypeName) + 1, juce::dontSendNotification);

    outputBox.clear(juce::dontSendNotification);
    for (int i = 0; i < outputNames.size(); ++i)
        outputBox.addItem(outputNames[i], i + 1);
    outputBox.setSelectedId(outputNames.indexOf(rememberedSetup.outputDeviceName) + 1, juce::dontSendNotification);

    for (auto* box : { &sampleRateBox, &bufferSizeBox, &deviceTypeBox, &outputBox })
    {
        box->updatePopup();
        box->attachPopupTo(this, 0, 0);
    }

    // Fetched again instead of reusing the earlier pointer, since the setup calls in between may
    // have closed or replaced that device.
    auto* open = deviceManager->getCurrentAudioDevice();
    const bool playing = open != nullptr && open->isPlaying();
    if (!playing)
        audioStatus.setText(describeMissingAudio(*deviceManager, lastOpenError), juce::dontSendNotification);
    audioStatus.setVisible(!playing);
}

// Applies a user's choice to the manager and stores it. Rate and size are stored whatever the
// device answered; type and output only if a device is open afterwards.
void SettingsPanelConfig::comboBoxChanged(juce::ComboBox* box)
{
    if (deviceManager == nullptr)
        return;
    auto& settings = processor.getSettings();
    if (box == &sampleRateBox)
    {
        // Looked up by position and not by item id, because the id is rounded and the array keeps
        // the exact rate.
        const double rate = sampleRates[box->getSelectedItemIndex()];
        auto setup = deviceManager->getAudioDeviceSetup();
        setup.sampleRate = rate;
        applySetup(setup);
        settings.setValue("sampleRate", rateText(rate));
    }
    else if (box == &bufferSizeBox)
    {
        const int size = bufferSizes[box->getSelectedItemIndex()];
        auto setup = deviceManager->getAudioDeviceSetup();
        setup.bufferSize = size;
        applySetup(setup);
        settings.setValue("bufferSize", juce::String(size));
    }
    else if (box == &deviceTypeBox || box == &outputBox)
    {
        // Both boxes share this branch since type and output are stored as a pair. Comparing with
        // currentTypeName tells which of the two really changed.
        const juce::String type = typeNames[deviceTypeBox.getSelectedItemIndex()];
        juce::String output;
        if (type != currentTypeName)
        {
            // The output list on screen belongs to the old type; store what the new type chose.
            deviceManager->setCurrentAudioDeviceType(type, true);
            output = deviceManager->getAudioDeviceSetup().outputDeviceName;
        }
        else
        {
            output = outputNames[outputBox.getSelectedItemIndex()];
            // Choosing the output already in use does not reopen the device, though the pair is
            // still stored.
            if (output != rememberedSetup.outputDeviceName)
            {
                auto setup = deviceManager->getAudioDeviceSetup();
                setup.outputDeviceName = output;
                applySetup(setup);
            }
        }
        // A choice that leaves no device open is not stored, so the next start uses the last pair
        // that worked.
        if (deviceManager->getCurrentAudioDevice() != nullptr)
        {
            settings.setValue("audioDeviceType", type);
            settings.setValue("audioOut", output);
        }
    }
}
} // namespace velmora
