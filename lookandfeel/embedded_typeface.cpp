#include "lookandfeel/embedded_typeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace velmora
{
namespace
{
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
    EmbeddedTypeface(FreeTypeInstance::Ptr instance, const void* data, size_t size)
        : freeType(std::move(instance)), fontData(data, size)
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
    }

    ~EmbeddedTypeface() override
    {
        if (face != nullptr)
            FT_Done_Face(face);
    }

    bool isValid() const { return face != nullptr && unitsPerHeight > 0.0f; }

protected:
    bool loadGlyphIfPossible(juce::juce_wchar character) override
    {
        if (!isValid())
            return false;
        const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<FT_ULong>(character));
        // Unscaled and unhinted: the outline in font units, which the path scales itself.
        if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING) != 0
            || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
            return false;

        const float scale = 1.0f / unitsPerHeight;
        juce::Path shape;
        if (!outlineToPath(face->glyph->outline, scale, shape))
            return false;
        addGlyph(character, shape, static_cast<float>(face->glyph->metrics.horiAdvance) * scale);
        if (FT_HAS_KERNING(face))
            addKerningWith(character, glyph);
        return true;
    }

private:
    // Font units to typeface units: y grows downwards in a path, upwards in the font.
    static juce::Point<float> toPath(const FT_Vector& v, float scale)
    {
        return { scale * static_cast<float>(v.x), -scale * static_cast<float>(v.y) };
    }

    // Every contour becomes one closed sub-path. On-curve points are joined by lines; a
    // quadratic control point runs to the next on-curve point, or to the midpoint of two
    // consecutive control points; cubic control points come in pairs followed by an on-curve
    // point. The closing segment back to the start is left to closeSubPath.
    static bool outlineToPath(const FT_Outline& outline, float scale, juce::Path& path)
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
    FT_Face face = nullptr;
    float unitsPerHeight = 0.0f;
};
} // namespace

juce::Typeface::Ptr createEmbeddedTypeface(const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return nullptr;
    auto freeType = FreeTypeInstance::shared();
    if (freeType == nullptr)
        return nullptr;
    auto* face = new EmbeddedTypeface(std::move(freeType), data, size);
    juce::Typeface::Ptr result(face);
    return face->isValid() ? result : nullptr;
}
} // namespace velmora
