#pragma once
// The one gate through which every name and tag typed or pasted into a field passes (Save As,
// New Tag, the rename popup, the librarian's Preset Name pane). It holds the library's rule for
// names (checkPresetName) at the keyboard:
// - a line break, tab or other control character within the name is refused with a message,
//   never dropped or turned into a space; a copied line's own line end, which the name would
//   lose at its end anyway, is left out of the paste;
// - a name holds at most kMaxNameCharacters characters as a reader counts them (a letter with
//   its marks, a Hangul syllable in jamo, an emoji sequence is one): a key that would make it
//   longer is refused, a paste is cut between whole characters, and either says so.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace velmora
{
// What a field takes of a text typed or pasted between `before` and `after` (the field's text on
// either side of its selection), and what the user is told.
struct NameEntry
{
    juce::String taken;    // what goes in place of the selection; meaningless when refused
    juce::String note;     // why the text was refused or cut; empty when it was taken whole
    bool refused = false;  // nothing of it goes in, and the field stays as it was
};
// `noun` says what is typed ("name", "tag").
NameEntry admitTypedName(const juce::String& before, const juce::String& typed, const juce::String& after,
                         const juce::String& noun);

// The number of characters of a text as a reader counts them.
int countShownCharacters(const juce::String& text);

class NameEntryGate final : public juce::TextEditor::InputFilter
{
public:
    // Receives the note of each text typed or pasted: empty when it was taken whole.
    using Tell = std::function<void(const juce::String& note)>;

    // Installs the gate on a field, which owns it.
    static void install(juce::TextEditor& field, const juce::String& noun, Tell tell);

    juce::String filterNewText(juce::TextEditor& field, const juce::String& typed) override;

private:
    NameEntryGate(juce::String noun, Tell tell);

    juce::String noun;
    Tell tell;
};

// A line under a name field that shows the gate's note: a smaller font in the palette's yellow,
// centred, empty until the gate says something.
void setUpFieldNote(juce::Label& note);
} // namespace velmora
