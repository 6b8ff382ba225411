#include "lookandfeel/embedded_typeface.h"

#include "lookandfeel/system_fonts.h"
#include "platform/text_fold.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velmora
{
namespace
{
// Stands where a mark was composed into the letter before it: it keeps one glyph per character
// (JUCE's layouts pair glyphs with characters by position) and draws nothing.
constexpr juce::juce_wchar kComposedAway = 0x200b; // zero width space

// Glyph numbers past the last code point stand for a mark placed over one letter (see
// EmbeddedTypeface::placedMark).
constexpr int kFirstPlacedMark = 0x110000;

bool isMark(juce::juce_wchar c) { return platform::isNonSpacingMark(static_cast<char32_t>(c)); }

bool hasMark(const juce::String& text)
{
    for (auto t = text.getCharPointer(); !t.isEmpty();)
        if (isMark(t.getAndAdvance()))
            return true;
    return false;
}

// Where a mark sits across its letter, as the script writes it: most are centred on it; the
// Hebrew shin dot at its right, the sin dot and holam at its left (holam over a vav centred),
// the dagesh of a vav (shuruk) beside it on the left.
enum class MarkSide
{
    centre,
    left,
    right,
    besideLeft
};
MarkSide sideOf(char32_t mark, char32_t letter)
{
    constexpr char32_t vav = 0x05d5;
    if (mark == 0x05c1)
        return MarkSide::right;
    if (mark == 0x05bc && letter == vav)
        return MarkSide::besideLeft;
    if ((mark == 0x05b9 || mark == 0x05ba) && letter == vav)
        return MarkSide::centre;
    if (mark == 0x05c2 || mark == 0x05b9 || mark == 0x05ba)
        return MarkSide::left;
    return MarkSide::centre;
}

// Marks above a letter stack in the order they are stored, except that the Arabic shadda sits
// on the letter and the vowel sign written with it goes over it (normalisation stores the vowel
// first).
bool stacksFirst(char32_t mark) { return mark == 0x0651; }

// The text as it is drawn: a letter followed by marks it has a precomposed form for becomes that
// form ("e" + U+0301 draws the font's own "é"), as normalisation to NFC would make it. False
// when nothing changed.
bool composeForDrawing(const juce::String& text, juce::String& composed)
{
    if (!hasMark(text))
        return false;

    std::vector<juce::juce_wchar> chars;
    for (auto t = text.getCharPointer(); !t.isEmpty();)
        chars.push_back(t.getAndAdvance());
    bool changed = false;
    for (size_t i = 0; i < chars.size(); ++i)
    {
        if (platform::isNonSpacingMark(static_cast<char32_t>(chars[i])))
            continue;
        // Marks after the letter, each composed in turn while the table has the pair.
        for (size_t m = i + 1; m < chars.size() && platform::isNonSpacingMark(static_cast<char32_t>(chars[m])); ++m)
        {
            const char32_t made =
                platform::primaryComposite(static_cast<char32_t>(chars[i]), static_cast<char32_t>(chars[m]));
            if (made == 0)
                break;
            chars[i] = static_cast<juce::juce_wchar>(made);
            chars[m] = kComposedAway;
            changed = true;
        }
    }
    if (!changed)
        return false;
    chars.push_back(0);
    composed = juce::String(juce::CharPointer_UTF32(reinterpret_cast<const juce::CharPointer_UTF32::CharType*>(chars.data())));
    return true;
}

// Font units to typeface units: y grows downwards in a path, upwards in the font.
juce::Point<float> toPath(const FT_Vector& v, float scale)
{
    return { scale * static_cast<float>(v.x), -scale * static_cast<float>(v.y) };
}

// Every contour becomes one closed sub-path. On-curve points are joined by lines; a
// quadratic control point runs to the next on-curve point, or to the midpoint of two
// consecutive control points; cubic control points come in pairs followed by an on-curve
// point. The closing segment back to the start is left to closeSubPath.
bool outlineToPath(const FT_Outline& outline, float scale, juce::Path& path)
{
    int first = 0;
    for (int c = 0; c < outline.n_contours; ++c)
    {
        const int last = outline.contours[c];
        if (last < first || last >= outline.n_points)
            return false;
        const auto tag = [&](int i) { return FT_CURVE_TAG(outline.tags[i]); };
        const auto point = [&](int i) { return toPath(outline.points[i], scale); };

        for (int i = first; i <= last; ++i)
        {
            const auto here = point(i);
            if (i == first)
            {
                // A contour may begin on a quadratic control point: then it starts at the
                // last point, or between the two when that is a control point too.
                if (tag(i) == FT_CURVE_TAG_CONIC)
                {
                    auto start = point(last);
                    if (tag(last) != FT_CURVE_TAG_ON)
                        start = { (here.x + start.x) * 0.5f, (here.y + start.y) * 0.5f };
                    path.startNewSubPath(start);
                }
                else
                    path.startNewSubPath(here);
            }

            if (tag(i) == FT_CURVE_TAG_ON)
            {
                if (i != first)
                    path.lineTo(here);
            }
            else if (tag(i) == FT_CURVE_TAG_CONIC)
            {
                const int next = i == last ? first : i + 1;
                auto end = point(next);
                if (tag(next) == FT_CURVE_TAG_CONIC)
                    end = { (here.x + end.x) * 0.5f, (here.y + end.y) * 0.5f };
                else
                    ++i; // the on-curve point that ends this curve is used up
                path.quadraticTo(here, end);
            }
            else if (tag(i) == FT_CURVE_TAG_CUBIC)
            {
                const int second = i + 1;
                const int end = i == last - 1 ? first : i + 2;
                if (i >= last || tag(second) != FT_CURVE_TAG_CUBIC || tag(end) != FT_CURVE_TAG_ON)
                    return false;
                path.cubicTo(here, point(second), point(end));
                i += 2;
            }
        }
        path.closeSubPath();
        first = last + 1;
    }
    return true;
}

// An outline in the face's own units (unhinted, unscaled), scaled to ours; false when the
// face cannot give one.
bool loadOutline(FT_Face from, FT_UInt glyph, float scale, juce::Path& shape, float& advance)
{
    if (FT_Load_Glyph(from, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING) != 0
        || from->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;
    if (!outlineToPath(from->glyph->outline, scale, shape))
        return false;
    advance = static_cast<float>(from->glyph->metrics.horiAdvance) * scale;
    return true;
}

// One FreeType instance for the process, kept alive by every face made with it (faces live in
// function statics that are destroyed at exit in no particular order).
class FreeTypeInstance : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<FreeTypeInstance>;

    static Ptr shared()
    {
        static const Ptr instance = [] {
            Ptr made(new FreeTypeInstance());
            return made->library != nullptr ? made : Ptr();
        }();
        return instance;
    }

    ~FreeTypeInstance() override
    {
        if (library != nullptr)
            FT_Done_FreeType(library);
    }

    FT_Library library = nullptr;

private:
    FreeTypeInstance()
    {
        if (FT_Init_FreeType(&library) != 0)
            library = nullptr;
    }
};

class EmbeddedTypeface : public juce::CustomTypeface
{
public:
    EmbeddedTypeface(FreeTypeInstance::Ptr instance, const void* data, size_t size, FallbackFontFinder finder)
        : freeType(std::move(instance)), fontData(data, size), findFallback(std::move(finder))
    {
        if (FT_New_Memory_Face(freeType->library, static_cast<const FT_Byte*>(fontData.getData()),
                               static_cast<FT_Long>(fontData.getSize()), 0, &face) != 0)
        {
            face = nullptr;
            return;
        }
        if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 && face->num_charmaps > 0)
            FT_Set_Charmap(face, face->charmaps[0]);
        unitsPerHeight = static_cast<float>(face->ascender - face->descender);
        setCharacteristics(face->family_name != nullptr ? face->family_name : "",
                           face->style_name != nullptr ? face->style_name : "",
                           static_cast<float>(face->ascender) / unitsPerHeight, L' ');
        bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
        unitsPerEm = static_cast<float>(face->units_per_EM);
    }

    ~EmbeddedTypeface() override
    {
        for (auto& fallback : fallbacks)
            FT_Done_Face(fallback.face);
        if (face != nullptr)
            FT_Done_Face(face);
    }

    bool isValid() const { return face != nullptr && unitsPerHeight > 0.0f && unitsPerEm > 0.0f; }

    // Marks are composed with the letter before them where a precomposed form exists, so that
    // they sit where the font designed them; the rest is laid out glyph by glyph as JUCE does, and
    // each remaining mark is drawn over its own letter (placedMark). Text in right-to-left
    // scripts arrives in drawing order with each letter's marks after it, as without the
    // ordering library it is stored.
    float getStringWidth(const juce::String& text) override
    {
        juce::String composed;
        return juce::CustomTypeface::getStringWidth(composeForDrawing(text, composed) ? composed : text);
    }

    void getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override
    {
        juce::String composed;
        const juce::String& drawn = composeForDrawing(text, composed) ? composed : text;
        const int first = glyphs.size();
        juce::CustomTypeface::getGlyphPositions(drawn, glyphs, xOffsets);
        if (!hasMark(drawn))
            return;
        // A mark keeps its place in the glyph list (one glyph per character) and its pen position
        // (right after its letter, taking no room); its glyph becomes one drawn over that letter.
        // Controls between a letter and its marks (the joined lam-alef's place keeper, a mark
        // composed away) are passed over; a mark with no letter before it is drawn where it falls.
        std::vector<juce::juce_wchar> chars;
        for (auto t = drawn.getCharPointer(); !t.isEmpty();)
            chars.push_back(t.getAndAdvance());
        const auto isControl = [](juce::juce_wchar c) { return platform::isControlOrFormat(static_cast<char32_t>(c)); };
        for (size_t i = 0; i < chars.size();)
        {
            if (isMark(chars[i]) || isControl(chars[i]))
            {
                ++i;
                continue;
            }
            std::u32string cluster(1, static_cast<char32_t>(chars[i])); // the letter, then its marks
            std::vector<size_t> marksAt;
            size_t next = i + 1;
            for (; next < chars.size() && (isMark(chars[next]) || isControl(chars[next])); ++next)
                if (isMark(chars[next]))
                {
                    cluster.push_back(static_cast<char32_t>(chars[next]));
                    marksAt.push_back(next);
                }
            for (size_t m = 0; m < marksAt.size(); ++m)
                if (const int at = first + static_cast<int>(marksAt[m]); at < glyphs.size())
                    glyphs.set(at, placedMark(cluster, static_cast<int>(m) + 1));
            i = next;
        }
    }

protected:
    // Every character gets a glyph, so that JUCE never turns to its own fallback (which mixes up
    // glyph numbers of two faces): ours; for a character ours lacks, an installed face's outline
    // at our size; a visible box where no font has it. Marks take no room, and controls, joiners
    // and direction marks draw nothing. Each glyph is made once, on first use.
    bool loadGlyphIfPossible(juce::juce_wchar character) override
    {
        if (!isValid())
            return false;
        // The end of text is never drawn; a placed mark's glyph is made by placedMark alone.
        if (character == 0 || static_cast<int>(character) >= kFirstPlacedMark)
            return false;
        const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<FT_ULong>(character));
        const bool mark = platform::isNonSpacingMark(static_cast<char32_t>(character));
        if (glyph != 0)
        {
            juce::Path shape;
            float advance = 0.0f;
            if (!loadOutline(face, glyph, 1.0f / unitsPerHeight, shape, advance))
                return false;
            addGlyph(character, shape, mark ? 0.0f : advance);
            if (FT_HAS_KERNING(face))
                addKerningWith(character, glyph);
            return true;
        }
        if (platform::isControlOrFormat(static_cast<char32_t>(character)))
        {
            addGlyph(character, {}, 0.0f);
            return true;
        }

        juce::Path shape;
        float advance = 0.0f;
        if (!findFallback || !fallbackOutline(character, unitsPerEm / unitsPerHeight, shape, advance))
            shape.clear();
        if (mark)
            advance = 0.0f; // drawn over the letter before it, or not at all
        else if (shape.isEmpty() && !isBlank(character))
            missingGlyphBox(shape, advance);
        addGlyph(character, shape, advance);
        return true;
    }

private:
    // A glyph for mark `which` of `cluster` (a letter and the marks that follow it) drawn over
    // that letter, from the pen position after it: centred on the letter's ink (or at its side,
    // sideOf), a mark above lifted clear of the letter and of the marks already above it, a mark
    // below lowered clear of them, one in the letter's body (a dagesh) left at its height. Fonts
    // attach marks to letters by tables JUCE does not read; without them a mark falls where its
    // outline happens to be drawn (over the next letter, or beside the word), so the letter's ink
    // stands in for them. Made once per cluster and mark.
    int placedMark(const std::u32string& cluster, int which)
    {
        const auto key = std::make_pair(cluster, which);
        if (const auto found = placedMarks.find(key); found != placedMarks.end())
            return found->second;

        const float em = unitsPerEm / unitsPerHeight;
        const float gap = 0.06f * em;
        const char32_t base = cluster[0];
        juce::Path letter;
        getOutlineForGlyph(static_cast<int>(base), letter);
        const float advance =
            juce::CustomTypeface::getStringWidth(juce::String::charToString(static_cast<juce::juce_wchar>(base)));
        const auto body = letter.isEmpty() ? juce::Rectangle<float>(0.0f, -0.5f * em, advance, 0.5f * em)
                                           : letter.getBounds();
        std::vector<int> order; // the marks in the order they stack
        for (int m = 1; m < static_cast<int>(cluster.size()); ++m)
            if (stacksFirst(cluster[static_cast<size_t>(m)]))
                order.push_back(m);
        for (int m = 1; m < static_cast<int>(cluster.size()); ++m)
            if (!stacksFirst(cluster[static_cast<size_t>(m)]))
                order.push_back(m);

        float top = body.getY(), bottom = body.getBottom();
        juce::Path placed;
        for (const int m : order)
        {
            const char32_t c = cluster[static_cast<size_t>(m)];
            juce::Path mark;
            getOutlineForGlyph(static_cast<int>(c), mark);
            if (mark.isEmpty())
                continue;
            const auto ink = mark.getBounds();
            const MarkSide side = sideOf(c, base);
            float dx = body.getCentreX() - ink.getCentreX();
            if (side == MarkSide::right)
                dx = body.getRight() - ink.getRight();
            else if (side == MarkSide::left)
                dx = body.getX() - ink.getX();
            else if (side == MarkSide::besideLeft)
                dx = body.getX() - gap - ink.getRight();
            // Beside the letter or in its body, a mark stays at its own height.
            const bool beside = side == MarkSide::besideLeft;
            float dy = 0.0f;
            if (!beside && ink.getCentreY() < -0.5f * em) // above the letter
            {
                dy = std::min(0.0f, top - gap - ink.getBottom());
                top = ink.getY() + dy;
            }
            else if (!beside && ink.getCentreY() > -0.1f * em) // below it
            {
                dy = std::max(0.0f, bottom + gap - ink.getY());
                bottom = ink.getBottom() + dy;
            }
            if (m == which)
            {
                placed = mark;
                placed.applyTransform(juce::AffineTransform::translation(dx - advance, dy));
            }
        }
        const int glyph = kFirstPlacedMark + static_cast<int>(placedMarks.size());
        addGlyph(static_cast<juce::juce_wchar>(glyph), placed, 0.0f);
        placedMarks.emplace(key, glyph);
        return glyph;
    }

    // The outline and advance of the character from an installed face that has it (of our
    // weight first), its em scaled to `em` of our units; false when no installed font has it.
    // Faces are opened once and kept with this face; those already open are asked first, so that
    // one name draws from one face where it can.
    bool fallbackOutline(juce::juce_wchar character, float em, juce::Path& shape, float& advance)
    {
        const std::lock_guard<std::mutex> hold(fallbackLock);
        const auto code = static_cast<FT_ULong>(character);
        const auto fromFace = [&](FT_Face face) {
            const FT_UInt glyph = face != nullptr ? FT_Get_Char_Index(face, code) : 0;
            return glyph != 0
                   && loadOutline(face, glyph, em / static_cast<float>(face->units_per_EM), shape, advance);
        };
        for (const auto& fallback : fallbacks)
            if (FT_Get_Char_Index(fallback.face, code) != 0)
                return fromFace(fallback.face);
        const auto found = findFallback(static_cast<char32_t>(character), bold);
        if (!found)
            return false;
        for (const auto& fallback : fallbacks)
            if (fallback.source == *found)
                return false; // open already, and without the character
        FT_Face face = nullptr;
        if (FT_New_Face(freeType->library, found->file.c_str(), found->faceIndex, &face) != 0)
            return false;
        if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0 || FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0)
        {
            FT_Done_Face(face); // outlines are what we draw; a bitmap-only face has none
            return false;
        }
        fallbacks.push_back({ *found, face });
        return fromFace(face);
    }

    // Characters that are blank in any face: a box would be wrong for them.
    static bool isBlank(juce::juce_wchar c)
    {
        return c == 0x3000 || (c >= 0x2000 && c <= 0x200a) || c == 0x205f || c == 0x1680 || c == 0x2028 || c == 0x2029;
    }

    // The mark that stands in for a character no font draws: an open box a capital high and
    // half an em wide, so that the reader sees something is there.
    void missingGlyphBox(juce::Path& shape, float& advance) const
    {
        const float em = unitsPerEm / unitsPerHeight;
        const float left = 0.08f * em, right = 0.58f * em, top = -0.72f * em, bottom = 0.0f;
        const float stroke = 0.07f * em;
        shape.clear();
        shape.startNewSubPath(left, top);
        shape.lineTo(right, top);
        shape.lineTo(right, bottom);
        shape.lineTo(left, bottom);
        shape.closeSubPath();
        // The inside wound the other way, so that it stays empty.
        shape.startNewSubPath(left + stroke, top + stroke);
        shape.lineTo(left + stroke, bottom - stroke);
        shape.lineTo(right - stroke, bottom - stroke);
        shape.lineTo(right - stroke, top + stroke);
        shape.closeSubPath();
        advance = 0.66f * em;
    }

    void addKerningWith(juce::juce_wchar left, FT_UInt leftGlyph)
    {
        FT_UInt rightGlyph = 0;
        for (FT_ULong right = FT_Get_First_Char(face, &rightGlyph); rightGlyph != 0;
             right = FT_Get_Next_Char(face, right, &rightGlyph))
        {
            FT_Vector kerning {};
            if (FT_Get_Kerning(face, leftGlyph, rightGlyph, FT_KERNING_UNSCALED, &kerning) == 0 && kerning.x != 0)
                addKerningPair(left, static_cast<juce::juce_wchar>(right), static_cast<float>(kerning.x) / unitsPerHeight);
        }
    }

    FreeTypeInstance::Ptr freeType;
    juce::MemoryBlock fontData; // FreeType reads the face from here for as long as it lives
    FallbackFontFinder findFallback;
    FT_Face face = nullptr;
    float unitsPerHeight = 0.0f;
    float unitsPerEm = 0.0f;
    bool bold = false;

    struct Fallback
    {
        SystemFontFace source;
        FT_Face face = nullptr;
    };
    std::mutex fallbackLock;
    std::vector<Fallback> fallbacks;
    std::map<std::pair<std::u32string, int>, int> placedMarks; // (cluster, mark) -> its placed glyph
};
} // namespace

juce::Typeface::Ptr createEmbeddedTypeface(const void* data, size_t size)
{
    return createEmbeddedTypeface(data, size, findSystemFontFor);
}

juce::Typeface::Ptr createEmbeddedTypeface(const void* data, size_t size, FallbackFontFinder findFallback)
{
    if (data == nullptr || size == 0)
        return nullptr;
    auto freeType = FreeTypeInstance::shared();
    if (freeType == nullptr)
        return nullptr;
    auto* face = new EmbeddedTypeface(std::move(freeType), data, size, std::move(findFallback));
    juce::Typeface::Ptr result(face);
    return face->isValid() ? result : nullptr;
}
} // namespace velmora
