// Right-to-left text in its reading order: the order each line is drawn in, written out by hand
// from the Unicode bidirectional algorithm and the Arabic joining rules; the drawn pictures of
// names, long names and text with no right-to-left letter; and what is drawn without the library.

#include "lookandfeel/reading_order.h"
#include "lookandfeel/zn_look_and_feel.h"
#include "support/pictures.h"
#include "support/unicode_text.h"

#include "platform/text_fold.h"

#include <gtest/gtest.h>

#include <map>

using namespace velmora;

// Named: the area's test files are compiled together, and others have helpers of these names.
namespace reading_order_test
{
using test::codePoints;
using test::inkIn;
using test::sameImage;
using test::utf8;
using test::widestGap;

juce::String hex(const juce::String& text)
{
    juce::String out;
    for (auto c : text)
        out << juce::String::toHexString(static_cast<int>(c)) << " ";
    return out.trimEnd();
}

// A line drawn as JUCE draws it, or through the reading-order call, on black.
juce::Image picture(const juce::String& text, juce::Rectangle<int> area, bool ordered, bool ellipsis = true)
{
    juce::Image image(juce::Image::RGB, area.getRight() + 10, 60, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.setColour(juce::Colours::white);
    g.setFont(fontForStyle("Book", 30.0f));
    if (ordered)
        drawTextInReadingOrder(g, text, area, juce::Justification::centredLeft, ellipsis);
    else
        g.drawText(text, area, juce::Justification::centredLeft, ellipsis);
    return image;
}

const juce::Rectangle<int> kWide { 10, 0, 600, 60 };

// Into VELMORA_SHOT_DIR, when it is set, to be looked at beside a reference drawing.
void saveShot(const juce::Image& image, const juce::String& name)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable("VELMORA_SHOT_DIR", {});
    if (dir.isEmpty())
        return;
    juce::File file = juce::File(dir).getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

TEST(ReadingOrder, LinesAreOrderedAsTheBidirectionalAlgorithmAndArabicJoiningSay)
{
    const struct
    {
        const char* what;
        juce::String logical;
        juce::String drawn; // left to right
    } cases[] = {
        { "a Hebrew word", utf8("עמוק"), utf8("קומע") },
        { "two Hebrew words: the first on the right", utf8("בס עמוק"), utf8("קומע סב") },
        { "a Latin sentence holding a Hebrew word and a number, which goes with the Hebrew run",
          utf8("Bass עמוק 2"), utf8("Bass 2 קומע") },
        { "a Latin name with a Hebrew word in brackets", utf8("Bass (עמוק)"), utf8("Bass (קומע)") },
        { "digits keep their order", utf8("ערוץ 10"), utf8("10 ץורע") },
        { "brackets in a right-to-left line are mirrored", utf8("עמוק (2)"), utf8("(2) קומע") },
        { "points stay on their letters", utf8("שָׁלוֹם"), utf8("םוֹלשָׁ") },
        // ب initial, ا final, س isolated (alef joins nothing after it), then reversed.
        { "an Arabic word, joined", utf8("باس"), codePoints({ 0xfeb1, 0xfe8e, 0xfe91 }) },
        // ع initial, م medial, ي medial, ق final.
        { "two Arabic words", utf8("باس عميق"),
          codePoints({ 0xfed6, 0xfef4, 0xfee4, 0xfecb, ' ', 0xfeb1, 0xfe8e, 0xfe91 }) },
        { "Arabic-Indic digits keep their order", utf8("باس ١٢"),
          codePoints({ 0x661, 0x662, ' ', 0xfeb1, 0xfe8e, 0xfe91 }) },
        { "a right-to-left mark makes a Latin word read from the right", utf8("\u200f" "Acid"),
          utf8("Acid\u200f") },
        { "Latin", utf8("Acid Bass 2 (Live)"), utf8("Acid Bass 2 (Live)") },
        { "Latin with a mark", utf8("Cafe\xcc\x81 Bass"), utf8("Cafe\xcc\x81 Bass") },
        { "Cyrillic", utf8("Глубокий бас"), utf8("Глубокий бас") },
        { "Japanese", utf8("深いベース"), utf8("深いベース") },
        { "empty", {}, {} },
    };
    for (const auto& c : cases)
    {
        const auto drawn = toDrawingOrder(c.logical);
        EXPECT_EQ(hex(drawn), hex(c.drawn)) << c.what;
        EXPECT_EQ(drawn.length(), c.logical.length()) << c.what;
    }

    // Lam and alef join into one form; the alef's place is kept by a character that draws nothing.
    const auto lamAlef = toDrawingOrder(utf8("لا"));
    EXPECT_EQ(lamAlef.length(), 2);
    EXPECT_EQ(hex(lamAlef.removeCharacters(juce::String::charToString(0xfeff))), hex(codePoints({ 0xfefb })));
}

TEST(ReadingOrder, OnlyRightToLeftLettersAndDirectionControlsNeedOrdering)
{
    for (const char* text : { "", "Acid Bass", "Caf\xc3\xa9 \xc3\x9f", "Глубокий", "Βαθύ", "Խոր", "深いベース",
                              "\xf0\x9f\x8e\xb5 Bass", "\xe2\x80\x8e" "Acid", "\xe0\xa4\xac\xe0\xa5\x87\xe0\xa4\xb8" })
        EXPECT_FALSE(needsReadingOrder(utf8(text))) << text;
    for (const char* text : { "עמוק", "Bass ب", "\xe2\x80\x8f" "Acid", "\xe2\x80\xae" "Acid",
                              "\xe2\x81\xa7" "Acid", "ܒ", "\xef\xbb\xb1", "\xf0\x9e\xa4\x80" })
        EXPECT_TRUE(needsReadingOrder(utf8(text))) << text;
}

// What is drawn: the same pixels as JUCE drawing the hand-ordered line; text that needs no
// ordering exactly as JUCE draws it.
TEST(ReadingOrder, NamesAreDrawnInReadingOrderAndArabicLettersJoin)
{
    const struct
    {
        juce::String logical, drawn;
    } cases[] = {
        { utf8("עמוק"), utf8("קומע") },
        { utf8("Bass עמוק 2"), utf8("Bass 2 קומע") },
        { utf8("باس عميق"), codePoints({ 0xfed6, 0xfef4, 0xfee4, 0xfecb, ' ', 0xfeb1, 0xfe8e, 0xfe91 }) },
        { utf8("Acid Bass"), utf8("Acid Bass") },
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE(sameImage(picture(c.logical, kWide, true), picture(c.drawn, kWide, false))) << c.logical;
        if (c.logical != c.drawn)
        {
            EXPECT_FALSE(sameImage(picture(c.logical, kWide, true), picture(c.logical, kWide, false))) << c.logical;
        }
    }

    // Joined letters touch: a word of four joining letters is one stroke, the same letters
    // standing apart are not.
    const auto joined = picture(utf8("عميق"), kWide, true);
    const auto apart = picture(codePoints({ 0xfed5, 0xfef1, 0xfee1, 0xfec9 }), kWide, false); // isolated forms
    EXPECT_EQ(widestGap(joined, joined.getBounds()), 0);
    EXPECT_GT(widestGap(apart, apart.getBounds()), 2);
}

// A name too long for its box keeps its beginning: for a Hebrew name the rightmost words, with
// the ellipsis at the left, where JUCE's own cut would keep the name's end. In a list row (cut
// with an ellipsis) and in a button (fitted, here not squeezed).
TEST(ReadingOrder, ALongNameKeepsItsBeginningAndEndsInAnEllipsis)
{
    const auto name = utf8("באס עמוק מאוד עם פילטר סגור ומעטפת ארוכה");
    const juce::Rectangle<int> narrow { 10, 0, 240, 60 };
    const auto draw = [&](const juce::String& text, bool fitted, bool ordered) {
        juce::Image image(juce::Image::RGB, narrow.getRight() + 10, 60, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        g.setFont(fontForStyle("Book", 30.0f));
        if (fitted && ordered)
            drawFittedTextInReadingOrder(g, text, narrow, juce::Justification::centred, 2, 1.0f);
        else if (fitted)
            g.drawFittedText(text, narrow, juce::Justification::centred, 1, 1.0f);
        else if (ordered)
            drawTextInReadingOrder(g, text, narrow, juce::Justification::centredLeft, true);
        else
            g.drawText(text, narrow, juce::Justification::centredLeft, true);
        return image;
    };
    for (const bool fitted : { false, true })
    {
        SCOPED_TRACE(fitted ? "fitted" : "cut");
        const auto drawn = draw(name, fitted, true);
        EXPECT_FALSE(sameImage(drawn, draw(toDrawingOrder(name), fitted, false)));
        int kept = -1;
        for (int k = 1; k < name.length() && kept < 0; ++k)
        {
            const auto beginning = name.substring(0, k).trimEnd() + juce::String::charToString(0x2026);
            if (sameImage(drawn, draw(toDrawingOrder(beginning), fitted, false)))
                kept = k;
        }
        ASSERT_GT(kept, 0) << "not a beginning of the name followed by an ellipsis";
        EXPECT_GE(kept, utf8("באס עמוק").length()) << "the first words are not shown";
        for (int x = narrow.getRight() + 1; x < drawn.getWidth(); ++x)
            EXPECT_EQ(inkIn(drawn, { x, 0, 1, drawn.getHeight() }), 0) << "drawn past the box at " << x;
    }
}

// Each combining mark that has no precomposed letter is drawn over its own letter, as JUCE lays
// the line out through our typeface: the middle of its ink within its letter's ink from left to
// right, clear above the letter when it is written above, clear below when written below, inside
// it when written inside (a dagesh). With and without the ordering library: a mark stays after
// its letter in drawing order, and in the order it is stored.
TEST(ReadingOrder, MarksAreDrawnOverTheirOwnLetters)
{
    enum Where { above, below, inside };
    const std::map<juce::juce_wchar, Where> marks = {
        { 0x05b4, below }, { 0x05b8, below }, { 0x05b7, below }, { 0x05bc, inside }, // hiriq, qamats, patah, dagesh
        { 0x05c1, above }, { 0x05b9, above },                                         // shin dot, holam
        { 0x064e, above }, { 0x064f, above }, { 0x0650, below }, { 0x0652, above }, { 0x0651, above }, // harakat, shadda
        { 0x0302, above }, { 0x0330, below },                                         // circumflex, tilde below
    };
    const juce::String names[] = {
        utf8("שִׁיר (בס)"), utf8("מוּזִיקָה"), utf8("שַׁבָּת"), utf8("חוֹל"), utf8("مُوسِيقَى"), utf8("بِسْمِ"), utf8("مُحَمَّد"),
        utf8("x\u0302y\u0330 Bass"),
    };
    const auto font = fontForStyle("Book", 60.0f);
    const auto check = [&](const juce::String& drawn) {
        juce::GlyphArrangement line;
        line.addLineOfText(font, drawn, 0.0f, 100.0f);
        int letter = -1, checked = 0;
        for (int i = 0; i < line.getNumGlyphs(); ++i)
        {
            const auto c = line.getGlyph(i).getCharacter();
            if (!platform::isNonSpacingMark(static_cast<char32_t>(c)))
            {
                if (!platform::isControlOrFormat(static_cast<char32_t>(c)))
                    letter = i;
                continue;
            }
            ASSERT_GE(letter, 0) << drawn;
            juce::Path markInk, letterInk;
            line.getGlyph(i).createPath(markInk);
            line.getGlyph(letter).createPath(letterInk);
            ASSERT_FALSE(markInk.isEmpty()) << drawn << ": U+" << juce::String::toHexString(static_cast<int>(c));
            const auto m = markInk.getBounds(), l = letterInk.getBounds();
            SCOPED_TRACE(drawn + ": U+" + juce::String::toHexString(static_cast<int>(c)) + " on "
                         + juce::String::charToString(line.getGlyph(letter).getCharacter()));
            const bool shuruk = c == 0x05bc && line.getGlyph(letter).getCharacter() == 0x05d5;
            if (shuruk) // a vav's dot stands close by on its left
            {
                EXPECT_LE(m.getRight(), l.getX() + 0.5f);
                EXPECT_GE(m.getRight(), l.getX() - 0.2f * font.getHeight());
            }
            else
            {
                EXPECT_GE(m.getCentreX(), l.getX() - 1.0f);
                EXPECT_LE(m.getCentreX(), l.getRight() + 1.0f);
            }
            const auto where = marks.find(c);
            ASSERT_NE(where, marks.end()) << "a mark the test does not know";
            if (where->second == above)
            {
                EXPECT_LE(m.getBottom(), l.getY() + 0.5f);
            }
            else if (where->second == below)
            {
                EXPECT_GE(m.getY(), l.getBottom() - 0.5f);
            }
            else if (!shuruk)
            {
                EXPECT_TRUE(l.contains(m.getCentre()));
            }
            ++checked;
        }
        EXPECT_GT(checked, 0) << drawn;
    };
    for (const auto& name : names)
        check(toDrawingOrder(name));
    const auto shot = [&](const char* file) {
        juce::Image image(juce::Image::RGB, 600, 90 * static_cast<int>(std::size(names)), true,
                          juce::SoftwareImageType());
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        g.setFont(font);
        for (size_t i = 0; i < std::size(names); ++i)
            drawTextInReadingOrder(g, names[i], { 10, static_cast<int>(i) * 90, 580, 90 },
                                   juce::Justification::centredLeft, true);
        saveShot(image, file);
    };
    shot("marked-names");
    ASSERT_FALSE(useReadingOrderLibrary("libvelmora-no-such-library.so.0"));
    for (const auto& name : names)
        check(toDrawingOrder(name));
    shot("marked-names-without-fribidi");
    ASSERT_TRUE(useReadingOrderLibrary(kFriBidiLibrary));
}

// A message broken into lines reads line after line: a right-to-left name in it begins on the
// first line and goes on on the next, and each line is drawn in reading order as JUCE draws that
// line alone (the delete question and the overwrite question name the preset so).
TEST(ReadingOrder, AMessageBrokenIntoLinesKeepsANamesBeginningOnItsFirstLine)
{
    const auto name = utf8("באס עמוק מאוד עם פילטר סגור ומעטפת ארוכה");
    const juce::String messages[] = {
        "Are you sure you want to\ndelete the preset '" + name + "'?",
        "The preset '" + name + "' exists.\nDo you want to overwrite it?",
        "The preset '" + name + "' exists. Do you want to overwrite it?",
    };
    const auto font = fontForStyle("Book", 30.0f);
    const juce::String forceLeftToRight = utf8("\u200e"); // the paragraphs read from the left
    const auto words = [](const juce::String& text) {
        juce::StringArray w;
        w.addTokens(text.replaceCharacter('\n', ' '), " ", {});
        w.removeEmptyStrings();
        return w;
    };
    for (const auto& message : messages)
    {
        for (const int width : { 300, 420, 560 })
        {
            SCOPED_TRACE(message + " in " + juce::String(width));
            const auto lines = linesInReadingOrder(message, font, static_cast<float>(width));
            ASSERT_GE(lines.size(), 2);
            EXPECT_EQ(words(lines.joinIntoString(" ")), words(message)) << "words lost or moved";
            int firstOfName = -1;
            for (int i = 0; i < lines.size(); ++i)
            {
                EXPECT_LT(stringWidthInReadingOrder(font, lines[i]), static_cast<float>(width)) << lines[i];
                if (firstOfName < 0 && needsReadingOrder(lines[i]))
                    firstOfName = i;
            }
            ASSERT_GE(firstOfName, 0);
            EXPECT_TRUE(lines[firstOfName].contains(utf8("'באס"))) << "the name does not begin on its first line";

            // Drawn: those lines, each ordered alone as a left-to-right paragraph.
            const juce::Rectangle<int> area { 10, 0, width, 300 };
            const auto draw = [&](const juce::String& text, bool ordered) {
                juce::Image image(juce::Image::RGB, width + 20, 300, true, juce::SoftwareImageType());
                juce::Graphics g(image);
                g.setColour(juce::Colours::white);
                g.setFont(font);
                if (ordered)
                    drawFittedTextInReadingOrder(g, text, area, juce::Justification::centred, 8, 1.0f);
                else
                    g.drawFittedText(text, area, juce::Justification::centred, 8, 1.0f);
                return image;
            };
            juce::StringArray byHand;
            for (const auto& line : lines)
                byHand.add(toDrawingOrder(forceLeftToRight + line));
            const auto drawn = draw(message, true);
            EXPECT_TRUE(sameImage(drawn, draw(byHand.joinIntoString("\n"), false)));
            if (width == 420)
                saveShot(drawn, "message-long-hebrew-name");
        }
    }
}

// Without the library, text is drawn as it stands, as before.
TEST(ReadingOrder, WithoutTheLibraryTextIsDrawnAsItStands)
{
    const auto hebrew = utf8("בס עמוק");
    ASSERT_FALSE(useReadingOrderLibrary("libvelmora-no-such-library.so.0"));
    const auto asItStands = toDrawingOrder(hebrew);
    const bool drawnAsBefore = sameImage(picture(hebrew, kWide, true), picture(hebrew, kWide, false));
    const auto longName = utf8("באס עמוק מאוד עם פילטר סגור ומעטפת ארוכה");
    const juce::Rectangle<int> narrow { 10, 0, 240, 60 };
    const bool cutAsBefore = sameImage(picture(longName, narrow, true), picture(longName, narrow, false));
    ASSERT_TRUE(useReadingOrderLibrary(kFriBidiLibrary));

    EXPECT_EQ(asItStands, hebrew);
    EXPECT_TRUE(drawnAsBefore);
    EXPECT_TRUE(cutAsBefore);
    EXPECT_EQ(toDrawingOrder(hebrew), utf8("קומע סב"));
}
} // namespace reading_order_test
