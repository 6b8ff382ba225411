// The embedded faces are read without JUCE's system-font loader; text must measure and draw
// exactly as it did through that loader, glyph for glyph.

#include "lookandfeel/embedded_typeface.h"
#include "support/pictures.h"
#include "support/unicode_text.h"

#include <velmora_font_resources.h>

#include <gtest/gtest.h>

using namespace velmora;

namespace
{
struct EmbeddedFontData
{
    const char* name;
    const char* data;
    int size;
};

const EmbeddedFontData kEmbeddedFaces[] = {
    { "regular", VelmoraFontResources::NimbusSansRegular_otf, VelmoraFontResources::NimbusSansRegular_otfSize },
    { "bold", VelmoraFontResources::NimbusSansBold_otf, VelmoraFontResources::NimbusSansBold_otfSize },
};

juce::Image textImageWith(const juce::Typeface::Ptr& face, const juce::String& text)
{
    juce::Image image(juce::Image::ARGB, 420, 60, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(face).withHeight(23.5f));
    g.drawText(text, 3, 4, 410, 50, juce::Justification::centredLeft);
    return image;
}
} // namespace

TEST(EmbeddedTypeface, GlyphsMetricsAndKerningMatchJucesLoader)
{
    juce::String characters;
    for (juce::juce_wchar c = 32; c < 127; ++c)
        characters << juce::String::charToString(c);
    // Characters the font lacks are drawn from other fonts (below), no longer as JUCE's loader
    // draws them.
    characters += juce::String(juce::CharPointer_UTF8("\xc3\xa9\xc3\xbc\xc3\x9f\xc2\xb0\xc2\xb5\xe2\x80\x93")); // é ü ß ° µ –

    for (const auto& font : kEmbeddedFaces)
    {
        const auto ours = createEmbeddedTypeface(font.data, (size_t) font.size);
        const auto juces = juce::Typeface::createSystemTypefaceFor(font.data, (size_t) font.size);
        ASSERT_NE(ours, nullptr) << font.name;
        ASSERT_NE(juces, nullptr) << font.name;
        EXPECT_EQ(ours->getName(), juces->getName()) << font.name;
        EXPECT_EQ(ours->getStyle(), juces->getStyle()) << font.name;
        EXPECT_EQ(ours->getAscent(), juces->getAscent()) << font.name;
        EXPECT_EQ(ours->getDescent(), juces->getDescent()) << font.name;
        juce::Path letterA;
        ours->getOutlineForGlyph((int) 'A', letterA);
        EXPECT_GT(letterA.getBounds().getHeight(), 0.5f) << font.name; // a real outline, not two empty paths

        for (auto c : characters)
        {
            const auto text = juce::String::charToString(c);
            juce::Array<int> ourGlyphs, juceGlyphs;
            juce::Array<float> ourOffsets, juceOffsets;
            ours->getGlyphPositions(text, ourGlyphs, ourOffsets);
            juces->getGlyphPositions(text, juceGlyphs, juceOffsets);
            ASSERT_EQ(ourGlyphs, juceGlyphs) << font.name << " U+" << juce::String::toHexString((int) c);
            EXPECT_EQ(ourOffsets, juceOffsets) << font.name << " U+" << juce::String::toHexString((int) c);
            for (int glyph : ourGlyphs)
            {
                juce::Path ourPath, jucePath;
                const bool ourFound = ours->getOutlineForGlyph(glyph, ourPath);
                EXPECT_EQ(ourFound, juces->getOutlineForGlyph(glyph, jucePath)) << font.name << " glyph " << glyph;
                EXPECT_TRUE(ourPath == jucePath) << font.name << " U+" << juce::String::toHexString((int) c);
            }
        }

        // Kerned pairs and a whole line: the same advances and the same pixels.
        for (const char* line : { "AV To Ty Wa LT P. Yo", "Cutoff Resonance Env Amount 1/16T", "Presets \xc2\xb0" })
        {
            const auto text = juce::String(juce::CharPointer_UTF8(line));
            EXPECT_EQ(ours->getStringWidth(text), juces->getStringWidth(text)) << font.name << " " << line;
            const auto a = textImageWith(ours, text);
            const auto b = textImageWith(juces, text);
            bool same = true;
            for (int y = 0; y < a.getHeight() && same; ++y)
                for (int x = 0; x < a.getWidth() && same; ++x)
                    same = a.getPixelAt(x, y) == b.getPixelAt(x, y);
            EXPECT_TRUE(same) << font.name << " " << line;
        }
    }
}

TEST(EmbeddedTypeface, DataFreeTypeCannotReadGivesNoFace)
{
    const char notAFont[] = "definitely not an OpenType font, just some bytes";
    EXPECT_EQ(createEmbeddedTypeface(notAFont, sizeof(notAFont)), nullptr);
    EXPECT_EQ(createEmbeddedTypeface(nullptr, 100), nullptr);
    EXPECT_EQ(createEmbeddedTypeface(notAFont, 0), nullptr);
}

// Names come from other scripts too (a friend's preset, a host's state): what the embedded faces
// lack is drawn from installed fonts (scripts/setup.sh installs fonts for Hebrew, Arabic and
// Japanese), as a box where no font has it, and never as nothing.
namespace
{
using test::sameImage;
using test::utf8;

const std::optional<SystemFontFace> noFont {};

juce::Typeface::Ptr regularFace(FallbackFontFinder finder = findSystemFontFor)
{
    return createEmbeddedTypeface(VelmoraFontResources::NimbusSansRegular_otf,
                                  (size_t) VelmoraFontResources::NimbusSansRegular_otfSize, std::move(finder));
}

juce::Typeface::Ptr faceWithoutFallback()
{
    return regularFace([](char32_t, bool) { return noFont; });
}

int glyphInk(const juce::Image& image)
{
    int ink = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ink += image.getPixelAt(x, y).getAlpha() > 96 ? 1 : 0;
    return ink;
}

juce::Path outlineOf(const juce::Typeface::Ptr& face, juce::juce_wchar c)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    face->getGlyphPositions(juce::String::charToString(c), glyphs, offsets);
    juce::Path path;
    if (glyphs.size() == 1)
        face->getOutlineForGlyph(glyphs[0], path);
    return path;
}
} // namespace

TEST(EmbeddedTypeface, LettersTheFaceLacksAreDrawnFromInstalledFonts)
{
    const auto face = regularFace();
    const auto bold = createEmbeddedTypeface(VelmoraFontResources::NimbusSansBold_otf,
                                             (size_t) VelmoraFontResources::NimbusSansBold_otfSize);
    const auto boxes = faceWithoutFallback();
    ASSERT_NE(face, nullptr);
    ASSERT_NE(bold, nullptr);
    const juce::Path box = outlineOf(boxes, 0x05d1);
    ASSERT_FALSE(box.isEmpty());

    const struct
    {
        const char* script;
        const char* name;
    } names[] = {
        { "Hebrew", "\xd7\x91\xd7\xa1 \xd7\xa2\xd7\x9e\xd7\x95\xd7\xa7" },                  // בס עמוק
        { "Arabic", "\xd8\xa8\xd8\xa7\xd8\xb3 \xd8\xb9\xd9\x85\xd9\x8a\xd9\x82" },          // باس عميق
        { "Japanese", "\xe6\xb7\xb1\xe3\x81\x84\xe3\x83\x99\xe3\x83\xbc\xe3\x82\xb9" },     // 深いベース
        { "Cyrillic the face lacks", "\xd2\x94\xd3\x81" },                                  // Ҕ Ӂ
    };
    for (const auto& n : names)
    {
        const auto text = utf8(n.name);
        for (const auto& f : { face, bold })
        {
            for (auto c : text)
            {
                if (c == ' ')
                    continue;
                const auto outline = outlineOf(f, c);
                const auto hex = juce::String::toHexString((int) c);
                EXPECT_FALSE(outline.isEmpty()) << n.script << " U+" << hex;
                EXPECT_FALSE(outline == box) << n.script << " U+" << hex << ": no installed font drew it";
                EXPECT_GT(f->getStringWidth(juce::String::charToString(c)), 0.2f) << n.script << " U+" << hex;
            }
        }
        // As large as our own letters: the fallback's em is drawn at our em.
        const auto latinHeight = outlineOf(face, 'x').getBounds().getHeight();
        const auto letterHeight = outlineOf(face, text[0]).getBounds().getHeight();
        EXPECT_GT(letterHeight, 0.5f * latinHeight) << n.script;
        EXPECT_LT(letterHeight, 3.0f * latinHeight) << n.script;
        EXPECT_GT(glyphInk(textImageWith(face, text)), 150) << n.script;
    }
}

TEST(EmbeddedTypeface, ACharacterNoFontHasDrawsABox)
{
    const auto boxes = faceWithoutFallback();
    const auto face = regularFace();
    EXPECT_EQ(glyphInk(textImageWith(boxes, {})), 0);

    // Without installed fonts every letter the face lacks is a box; with them, a character no
    // font has (a private-use one of the last plane) is one too.
    const struct
    {
        juce::Typeface::Ptr face;
        juce::juce_wchar c;
    } cases[] = { { boxes, 0x05d1 }, { boxes, 0x0628 }, { boxes, 0x6df1 }, { face, 0x10fffd } };
    const float oneBox = boxes->getStringWidth(juce::String::charToString(0x05d1));
    EXPECT_GT(oneBox, 0.3f);
    for (const auto& c : cases)
    {
        const auto text = juce::String::charToString(c.c);
        EXPECT_GT(glyphInk(textImageWith(c.face, text)), 40) << juce::String::toHexString((int) c.c);
        EXPECT_FLOAT_EQ(c.face->getStringWidth(text), oneBox) << juce::String::toHexString((int) c.c);
        EXPECT_TRUE(outlineOf(c.face, c.c) == outlineOf(boxes, 0x05d1));
    }
    // Letters the face has are untouched, and a name of lacking letters is as long as its boxes.
    EXPECT_FLOAT_EQ(boxes->getStringWidth("Bass"), face->getStringWidth("Bass"));
    EXPECT_FLOAT_EQ(boxes->getStringWidth(utf8("\xd7\x91\xd7\xa1")), 2.0f * oneBox);
}

TEST(EmbeddedTypeface, MarksComposeOrDrawOverTheirLetterAndInvisiblesDrawNothing)
{
    for (const auto& face : { regularFace(), faceWithoutFallback() })
    {
        // Composed to the font's own letter: the same pixels as the precomposed text.
        const auto decomposed = utf8("Cafe\xcc\x81 Bass");
        const auto precomposed = utf8("Caf\xc3\xa9 Bass");
        EXPECT_FLOAT_EQ(face->getStringWidth(decomposed), face->getStringWidth(precomposed));
        EXPECT_TRUE(sameImage(textImageWith(face, decomposed), textImageWith(face, precomposed)));
        // Two marks on one letter; a mark composed with a capital.
        EXPECT_FLOAT_EQ(face->getStringWidth(utf8("u\xcc\x88\xcc\x81")), face->getStringWidth(utf8("\xc7\x98")));
        EXPECT_FLOAT_EQ(face->getStringWidth(utf8("A\xcc\x8a")), face->getStringWidth(utf8("\xc3\x85")));

        // No precomposed form: the mark takes no room (drawn over the letter, or dropped).
        const struct
        {
            const char* text;
            const char* without;
        } zeroWidth[] = {
            { "x\xcc\x81", "x" },                         // x + acute
            { "q\xcc\xa3\xcc\x88 Bass", "q Bass" },       // two marks
            { "Bass\xe2\x80\x8f", "Bass" },               // right-to-left mark
            { "Ba\xe2\x80\x8d" "ss\xef\xbb\xbf", "Bass" }, // joiner, byte order mark
        };
        for (const auto& z : zeroWidth)
            EXPECT_FLOAT_EQ(face->getStringWidth(utf8(z.text)), face->getStringWidth(utf8(z.without))) << z.text;
        EXPECT_GE(glyphInk(textImageWith(face, utf8("x\xcc\x81"))), glyphInk(textImageWith(face, "x")));
    }
    // With installed fonts a lone mark is drawn.
    const auto face = regularFace();
    EXPECT_GT(glyphInk(textImageWith(face, utf8("x\xcc\x81"))), glyphInk(textImageWith(face, "x")) + 5);
    // A Hebrew letter with its point: the point adds no width.
    EXPECT_FLOAT_EQ(face->getStringWidth(utf8("\xd7\xa9\xd6\xb7")), face->getStringWidth(utf8("\xd7\xa9")));
}

TEST(EmbeddedTypeface, InstalledFontsAreAskedOnlyForWhatTheFaceLacksAndOncePerCharacter)
{
    int asked = 0;
    const auto face = regularFace([&asked](char32_t c, bool bold) {
        ++asked;
        return findSystemFontFor(c, bold);
    });
    for (int paint = 0; paint < 3; ++paint)
        textImageWith(face, utf8("Cutoff R\xc3\xa9sonance \xc2\xb0 1/16T"));
    EXPECT_EQ(asked, 0);
    const auto hebrew = utf8("\xd7\x91\xd7\xa1 \xd7\x91\xd7\xa1");
    textImageWith(face, hebrew);
    const int afterFirst = asked;
    EXPECT_EQ(afterFirst, 1); // the font found for the first letter has the second
    for (int paint = 0; paint < 5; ++paint)
        textImageWith(face, hebrew);
    EXPECT_EQ(asked, afterFirst);
}
