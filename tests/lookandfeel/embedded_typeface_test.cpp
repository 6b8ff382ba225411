// The embedded faces are read without JUCE's system-font loader; text must measure and draw
// exactly as it did through that loader, glyph for glyph.

#include "lookandfeel/embedded_typeface.h"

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
    characters += juce::String(juce::CharPointer_UTF8("\xc3\xa9\xc3\xbc\xc3\x9f\xc2\xb0\xc2\xb5\xe2\x80\x93\xe4\xb8\x80")); // é ü ß ° µ – and one the font lacks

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
