// Text-entry popups: the one rule for names, the field's limits, Save As with an existing file (asks
// before writing), New Tag, Rename, keys and button layout.

#include "popup_fixture.h"

#include "support/unicode_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace velmora::test
{
namespace
{
using testing::pumpMessages;

class TextEntryPopups : public testing::PresetTest
{
};

struct Problems final : PresetProblemListener
{
    void presetOperationFailed(const juce::String& title, const juce::String& message) override
    {
        told.add(title + " | " + message);
    }
    juce::StringArray told;
};

juce::String chars(int n)
{
    juce::String s;
    for (int i = 0; i < n; ++i)
        s << juce::String::charToString(static_cast<juce::juce_wchar>('a' + i % 26));
    return s;
}

// Every way a name is typed takes the library's one rule: Save As and the rename popup keep a
// name in any script as typed, and refuse a character a name cannot hold with a message, writing
// nothing, never dropping the character.
TEST_F(TextEntryPopups, SaveAsAndRenameKeepEveryScriptAndRefuseWhatANameCannotHold)
{
    const auto utf8 = [](const char* text) { return juce::String(juce::CharPointer_UTF8(text)); };
    struct Case
    {
        juce::String typed;
        juce::String kept; // empty: refused
    };
    const Case cases[] = {
        { utf8("בס עמוק"), utf8("בס עמוק") },
        { utf8("مُوسِيقَى"), utf8("مُوسِيقَى") },
        { "Bass" + juce::String::charToString(0x2192) + "Sub", "Bass" + juce::String::charToString(0x2192) + "Sub" },
        { juce::String::charToString(0x1f3b8) + " Riff", juce::String::charToString(0x1f3b8) + " Riff" },
        { utf8("עמוק\tבס"), {} },
        { utf8("Deep\nSub"), {} },
    };
    for (const bool renaming : { false, true })
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE((renaming ? "rename: " : "save as: ") + c.typed);
            FakeEditor editor;
            editor.host.userFolder().deleteRecursively(); // the cases share one home
            editor.host.userFolder().createDirectory();
            ASSERT_TRUE(editor.host.library->saveCurrentPresetAs("Kept"));
            Problems problems;
            editor.host.library->addPresetProblemListener(&problems);
            const auto before = testing::filesBelow(editor.host.userFolder());
            if (renaming)
            {
                ZNJucePopupRename rename(&editor);
                rename.setVisible(true);
                rename.renameCurrentPreset("Kept", c.typed);
            }
            else
            {
                editor.saveAs.show();
                editor.saveAs.setFieldText(c.typed);
                EXPECT_EQ(editor.saveAs.getTextField().getText(), c.typed);
                editor.saveAs.confirm();
            }
            if (c.kept.isNotEmpty())
            {
                EXPECT_EQ(editor.host.library->getCurrentPreset().name, c.kept);
                EXPECT_TRUE(editor.host.library->getUserPresetFile(c.kept).existsAsFile());
                EXPECT_TRUE(problems.told.isEmpty()) << problems.told.joinIntoString("\n");
            }
            else
            {
                EXPECT_EQ(editor.host.library->getCurrentPreset().name, juce::String("Kept"));
                EXPECT_EQ(testing::filesBelow(editor.host.userFolder()), before);
                ASSERT_EQ(problems.told.size(), 1);
                EXPECT_TRUE(problems.told[0].contains("one line")) << problems.told[0];
            }
            editor.host.library->removePresetProblemListener(&problems);
        }
    }
}

TEST_F(TextEntryPopups, TheFieldTakesAtMost32CharactersTypedOrPasted)
{
    FakeEditor editor;
    ZNJucePopupSaveAs& popup = editor.saveAs;
    popup.show();
    juce::TextEditor& field = popup.getTextField();
    field.setText({}, false);
    field.insertTextAtCaret(chars(40)); // a paste
    pumpMessages();
    EXPECT_EQ(field.getText(), chars(32));
    field.insertTextAtCaret("z"); // a 33rd character typed
    pumpMessages();
    EXPECT_EQ(field.getText(), chars(32));

    ZNJucePopupNewTag tag(&editor);
    tag.show();
    tag.getTextField().insertTextAtCaret("Bass" + juce::String::charToString(0x2192) + "Sub");
    pumpMessages();
    EXPECT_EQ(tag.getTextField().getText(), "Bass" + juce::String::charToString(0x2192) + "Sub");
    tag.show(); // cleared on every show
    EXPECT_EQ(tag.getTextField().getText(), juce::String());
}

// What a field makes of a text pasted or typed into it (the editor's own insertion path, which
// both take), through every field a name or tag is typed into.
struct Entry
{
    const char* what;
    juce::String fieldHeld; // the field's text before, caret at its end
    juce::String typed;
    juce::String fieldHolds; // after
    const char* note;        // a part of the note; null: none
};

std::vector<Entry> entryTable()
{
    using test::codePoints;
    using test::utf8;
    // Pointed Hebrew letters (bet with dagesh and qamats, shin with its dot), a Latin letter with a
    // mark above and one with a mark below, Hangul syllables spelt as three jamo, a family joined
    // by zero-width joiners, a flag, a thumb with a skin tone.
    const juce::String bet = codePoints({ 0x05D1, 0x05B8, 0x05BC }), shin = codePoints({ 0x05E9, 0x05C1 });
    const juce::String hebrew = repeated(bet + shin, 16); // 32 letters, 80 code points
    const juce::String xy = utf8("x\xCC\x82y\xCC\xB0");
    const juce::String han = codePoints({ 0x1112, 0x1161, 0x11AB });
    const juce::String family = codePoints({ 0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467 });
    const juce::String flag = codePoints({ 0x1F1E9, 0x1F1EA });
    const juce::String thumb = codePoints({ 0x1F44D, 0x1F3FD });
    const juce::String e32 = repeated("e", 32);
    return {
        { "32 pointed Hebrew letters", {}, hebrew, hebrew, nullptr },
        { "a 33rd typed after them", hebrew, "x", hebrew, "at most 32 characters" },
        { "a mark typed on the 32nd letter", e32, codePoints({ 0x0301 }), e32 + codePoints({ 0x0301 }), nullptr },
        { "x and y with their marks, 16 times", {}, repeated(xy, 16), repeated(xy, 16), nullptr },
        { "the same 17 times: cut between whole letters", {}, repeated(xy, 17), repeated(xy, 16), "left out" },
        { "33 Hangul syllables in jamo", {}, repeated(han, 33), repeated(han, 32), "left out" },
        { "33 families", {}, repeated(family, 33), repeated(family, 32), "left out" },
        { "33 flags and thumbs", {}, repeated(flag + thumb, 17), repeated(flag + thumb, 16), "left out" },
        { "a paste after 30 letters keeps two", repeated("a", 30), bet + shin + bet, repeated("a", 30) + bet + shin,
          "left out" },
        { "LF within", "Kept", "Deep\nSub", "Kept", "a line break (U+000A)" },
        { "CR within", "Kept", "Deep\rSub", "Kept", "a line break (U+000D)" },
        { "CR LF within", "Kept", "Deep\r\nSub", "Kept", "a line break (U+000D)" },
        { "tab within", "Kept", utf8("\xD7\xA2\xD7\x9E\xD7\x95\xD7\xA7\t\xD7\x91\xD7\xA1"), "Kept", "a tab (U+0009)" },
        { "a line break the name would hold", "Deep", "\nSub", "Deep", "a line break (U+000A)" },
        { "another control character", {}, "Deep" + codePoints({ 0x07 }) + "Sub", {}, "a control character (U+0007)" },
        { "a copied line with its line end", {}, "Deep Sub\r\n", "Deep Sub", nullptr },
        { "and a tab and line end before it", {}, "\t\nDeep Sub\n", "Deep Sub", nullptr },
    };
}

void expectEntries(juce::TextEditor& field, const std::function<juce::String()>& note, const char* fieldName)
{
    for (const Entry& e : entryTable())
    {
        SCOPED_TRACE(juce::String(fieldName) + ": " + e.what);
        field.setText(e.fieldHeld, false);
        field.moveCaretToEnd();
        field.insertTextAtCaret(e.typed);
        EXPECT_EQ(field.getText(), e.fieldHolds);
        if (e.note == nullptr)
            EXPECT_EQ(note(), juce::String());
        else
            EXPECT_TRUE(note().contains(e.note)) << note();
    }
}

// Every field a name or tag is typed into counts 32 characters as a reader sees them (a letter
// with its marks, a syllable in jamo, an emoji sequence), cuts a paste only between whole
// characters and never without saying so, and refuses a line break, tab or other control
// character within the name with a message instead of turning it into a space.
TEST_F(TextEntryPopups, NameFieldsCountWholeCharactersAndSayWhatTheyRefuse)
{
    FakeEditor editor;
    editor.saveAs.show();
    expectEntries(editor.saveAs.getTextField(), [&] { return editor.saveAs.getFieldNote().getText(); }, "Save As");

    ZNJucePopupNewTag tag(&editor);
    tag.show();
    expectEntries(tag.getTextField(), [&] { return tag.getFieldNote().getText(); }, "New Tag");
    tag.getTextField().setText({}, false);
    tag.getTextField().insertTextAtCaret(repeated("t", 40));
    EXPECT_TRUE(tag.getFieldNote().getText().startsWith("A tag holds at most 32")) << tag.getFieldNote().getText();
    tag.show();
    EXPECT_EQ(tag.getFieldNote().getText(), juce::String()); // a note lasts until the next show

    ZNJucePopupRename rename(&editor);
    rename.setVisible(true);
    rename.getNameLabel().showEditor();
    juce::TextEditor* renameField = rename.getNameLabel().getCurrentTextEditor();
    ASSERT_NE(renameField, nullptr);
    expectEntries(*renameField, [&] { return rename.getFieldNote().getText(); }, "Rename");
}

// Long names of marked letters pasted whole into Save As: the file and the library hold every
// letter with its marks.
TEST_F(TextEntryPopups, SaveAsKeepsAPastedNameOf32LettersWithTheirMarks)
{
    using test::codePoints;
    // Shin with its vowel and dot (in canonical order, as the library keeps marks), and lamed.
    const juce::String pointed = repeated(codePoints({ 0x05E9, 0x05B8, 0x05C1 }) + codePoints({ 0x05DC }), 16);
    const juce::String xy = repeated(test::utf8("x\xCC\x82y\xCC\xB0"), 16);
    for (const juce::String& name : { pointed, xy })
    {
        FakeEditor editor;
        editor.saveAs.show();
        editor.saveAs.getTextField().selectAll();
        editor.saveAs.getTextField().insertTextAtCaret(name);
        editor.saveAs.confirm();
        EXPECT_EQ(editor.host.library->getCurrentPreset().name, name);
        EXPECT_EQ(PresetRecord::fromXmlText(editor.host.library->getUserPresetFile(name).loadFileAsString()).name, name);
    }
}

TEST_F(TextEntryPopups, SaveAsShowsTheCurrentNameOrNoNameSelected)
{
    FakeEditor editor;
    editor.host.library->getCurrentPreset().name = "";
    editor.saveAs.show();
    EXPECT_TRUE(editor.saveAs.isVisible());
    EXPECT_EQ(editor.saveAs.getTextField().getText(), juce::String("No Name"));
    EXPECT_EQ(editor.saveAs.getTextField().getHighlightedRegion(), juce::Range<int>(0, 7));
    editor.saveAs.dismiss();
    editor.host.library->getCurrentPreset().name = "Deep";
    editor.saveAs.show();
    EXPECT_EQ(editor.saveAs.getTextField().getText(), juce::String("Deep"));
}

TEST_F(TextEntryPopups, SavingOverAnExistingFileAsksBeforeWriting)
{
    FakeEditor editor;
    const juce::File existing = editor.host.writeUserFile("Acid.velmoraPreset", testing::presetText("Acid"));
    const juce::String before = existing.loadFileAsString();
    editor.host.setLevel(0.9);

    editor.saveAs.show();
    editor.saveAs.setFieldText("  Acid  ");
    editor.saveAs.confirm();
    EXPECT_FALSE(editor.saveAs.isVisible());
    EXPECT_TRUE(editor.overwrite.isVisible());
    EXPECT_EQ(editor.overwrite.getMessageLabel().getText(),
              juce::String("The preset 'Acid' exists.\nDo you want to overwrite it?"));
    EXPECT_EQ(existing.loadFileAsString(), before); // nothing written yet

    // Return overwrites.
    EXPECT_TRUE(editor.overwrite.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_FALSE(editor.overwrite.isVisible());
    EXPECT_NE(existing.loadFileAsString(), before);

    // A folder of that name counts as existing too.
    editor.host.userFolder().getChildFile("Dir.velmoraPreset").createDirectory();
    editor.saveAs.show();
    editor.saveAs.setFieldText("Dir");
    editor.saveAs.confirm();
    EXPECT_TRUE(editor.overwrite.isVisible());
}

TEST_F(TextEntryPopups, SaveAsTrimsTheNameAndSaves)
{
    FakeEditor editor;
    editor.saveAs.show();
    editor.saveAs.setFieldText("  Acid  ");
    EXPECT_TRUE(editor.saveAs.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_TRUE(editor.host.userFolder().getChildFile("Acid.velmoraPreset").existsAsFile());
    EXPECT_FALSE(editor.overwrite.isVisible());
    EXPECT_EQ(editor.host.library->getCurrentPreset().name, juce::String("Acid"));
}

TEST_F(TextEntryPopups, KeysOnlyWhileVisibleAndButtonsByText)
{
    FakeEditor editor;
    EXPECT_FALSE(editor.saveAs.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    editor.saveAs.show();
    EXPECT_TRUE(editor.saveAs.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(editor.saveAs.isVisible());
    EXPECT_FALSE(editor.saveAs.getWantsKeyboardFocus());

    ZNJucePopup bare("Title", "Prompt", "OK", "");
    EXPECT_TRUE(bare.getConfirmButton().isVisible());
    EXPECT_FALSE(bare.getCancelButton().isVisible());

    // Layout of a 900 x 500 popup.
    editor.saveAs.setBounds(0, 0, 900, 500);
    auto& field = editor.saveAs.getTextField();
    EXPECT_EQ(editor.saveAs.getLocalArea(&field, field.getLocalBounds()), juce::Rectangle<int>(40, 200, 820, 40));
    EXPECT_EQ(editor.saveAs.getCancelButton().getBounds(), juce::Rectangle<int>(190, 416, 160, 40));
    EXPECT_EQ(editor.saveAs.getRandomButton().getBounds(), juce::Rectangle<int>(370, 416, 160, 40));
    EXPECT_EQ(editor.saveAs.getConfirmButton().getBounds(), juce::Rectangle<int>(550, 416, 160, 40));

    ZNJucePopupNewTag tag(&editor);
    tag.setBounds(0, 0, 900, 500);
    EXPECT_EQ(tag.getCancelButton().getBounds(), juce::Rectangle<int>(270, 420, 160, 40));
    EXPECT_EQ(tag.getConfirmButton().getBounds(), juce::Rectangle<int>(470, 420, 160, 40));
}

TEST_F(TextEntryPopups, RenameWithTheSameNameOnlyCloses)
{
    FakeEditor editor;
    ASSERT_TRUE(editor.host.library->saveCurrentPresetAs("Acid"));
    ZNJucePopupRename rename(&editor);
    rename.setVisible(true);
    rename.getNameLabel().setText("Acid", juce::dontSendNotification);
    EXPECT_TRUE(rename.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_FALSE(rename.isVisible());
    EXPECT_EQ(testing::filesBelow(editor.host.userFolder()), juce::StringArray("Acid.velmoraPreset"));

    // A new name that exists as a file asks first.
    editor.host.writeUserFile("Other.velmoraPreset", testing::presetText("Other"));
    rename.setVisible(true);
    rename.renameCurrentPreset("Acid", "Other");
    EXPECT_TRUE(editor.overwrite.isVisible());
    EXPECT_TRUE(editor.host.userFolder().getChildFile("Acid.velmoraPreset").existsAsFile());
    // The last show decides what Return does: here the rename.
    EXPECT_TRUE(editor.overwrite.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_FALSE(editor.host.userFolder().getChildFile("Acid.velmoraPreset").existsAsFile());
}

// A name that shows nothing is refused as a blank one is: nothing written, no question.
TEST_F(TextEntryPopups, NamesThatShowNothingAreRefusedWithoutAQuestion)
{
    FakeEditor editor;
    ASSERT_TRUE(editor.host.library->saveCurrentPresetAs("Kept"));
    for (const char* invisible : { "\xCC\x81\xCC\x81", "\xE2\x80\x8B\xEF\xB8\x8F", "   " })
    {
        const auto before = testing::filesBelow(editor.host.userFolder());
        editor.saveAs.show();
        editor.saveAs.setFieldText(juce::String(juce::CharPointer_UTF8(invisible)));
        editor.saveAs.confirm();
        EXPECT_FALSE(editor.overwrite.isVisible());
        EXPECT_EQ(testing::filesBelow(editor.host.userFolder()), before);
        EXPECT_EQ(editor.host.library->getCurrentPreset().name, juce::String("Kept"));
    }

    ZNJucePopupRename rename(&editor);
    rename.setVisible(true);
    rename.renameCurrentPreset("Kept", juce::String(juce::CharPointer_UTF8("\xE2\x80\x8D\xCC\x88")));
    EXPECT_FALSE(editor.overwrite.isVisible());
    EXPECT_EQ(editor.host.library->getCurrentPreset().name, juce::String("Kept"));
    EXPECT_EQ(testing::filesBelow(editor.host.userFolder()), juce::StringArray("Kept.velmoraPreset"));
}

// The question is about the file a save writes: a name whose file name another preset has gets a
// file of its own, with no question.
TEST_F(TextEntryPopups, SaveAsAsksOnlyBeforeReplacingThePresetOfThatName)
{
    FakeEditor editor;
    const juce::File other = editor.host.writeUserFile("X_Y.velmoraPreset", testing::presetText("X_Y", "User"));
    const juce::String otherText = other.loadFileAsString();
    editor.host.library->rebuildLibrary();

    editor.saveAs.show();
    editor.saveAs.setFieldText("X/Y");
    editor.saveAs.confirm();
    EXPECT_FALSE(editor.overwrite.isVisible());
    EXPECT_EQ(other.loadFileAsString(), otherText);
    EXPECT_EQ(testing::filesBelow(editor.host.userFolder()), juce::StringArray("X_Y (2).velmoraPreset", "X_Y.velmoraPreset"));
    EXPECT_EQ(editor.host.library->getCurrentPreset().name, juce::String("X/Y"));

    // Saved again under that name: now the question, about that preset's file.
    editor.saveAs.show();
    editor.saveAs.setFieldText("X/Y");
    editor.saveAs.confirm();
    EXPECT_TRUE(editor.overwrite.isVisible());
    EXPECT_EQ(editor.overwrite.getMessageLabel().getText(), juce::String("The preset 'X/Y' exists.\nDo you want to overwrite it?"));
    editor.overwrite.confirm();
    EXPECT_EQ(other.loadFileAsString(), otherText);

    // A rename keeps the preset in its own file.
    ZNJucePopupRename rename(&editor);
    rename.setVisible(true);
    rename.renameCurrentPreset("X/Y", "X\\Y");
    EXPECT_FALSE(editor.overwrite.isVisible());
    EXPECT_EQ(testing::filesBelow(editor.host.userFolder()), juce::StringArray("X_Y (2).velmoraPreset", "X_Y.velmoraPreset"));
    EXPECT_EQ(editor.host.library->getCurrentPreset().name, juce::String("X\\Y"));
    EXPECT_EQ(other.loadFileAsString(), otherText);
}
} // namespace
} // namespace velmora::test
