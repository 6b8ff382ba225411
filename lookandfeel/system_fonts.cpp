/*
 * Looks up a font face by asking fontconfig for a sorted list and walking it until a face really
 * holds the character. The function pointers are resolved on the first lookup and kept for the
 * life of the process, and each lookup runs under one lock. A lookup builds a pattern and a
 * character set, lets the configuration fill the pattern in, sorts, copies out the file path and
 * face index, then frees what it made.
 */
#include "lookandfeel/system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <dlfcn.h>

#include <mutex>

namespace velmora
{
namespace
{
// The few calls we make, looked up once.
struct FontConfigCalls
{
    // The types come from the fontconfig header through decltype, which never evaluates the
    // function, so no link to the library arises.
    decltype(&FcInit) init = nullptr;
    decltype(&FcPatternCreate) patternCreate = nullptr;
    decltype(&FcPatternDestroy) patternDestroy = nullptr;
    decltype(&FcPatternAddString) patternAddString = nullptr;
    decltype(&FcPatternAddInteger) patternAddInteger = nullptr;
    decltype(&FcPatternAddCharSet) patternAddCharSet = nullptr;
    decltype(&FcPatternGetString) patternGetString = nullptr;
    decltype(&FcPatternGetInteger) patternGetInteger = nullptr;
    decltype(&FcPatternGetCharSet) patternGetCharSet = nullptr;
    decltype(&FcCharSetCreate) charSetCreate = nullptr;
    decltype(&FcCharSetDestroy) charSetDestroy = nullptr;
    decltype(&FcCharSetAddChar) charSetAddChar = nullptr;
    decltype(&FcCharSetHasChar) charSetHasChar = nullptr;
    decltype(&FcConfigSubstitute) configSubstitute = nullptr;
    decltype(&FcDefaultSubstitute) defaultSubstitute = nullptr;
    decltype(&FcFontSort) fontSort = nullptr;
    decltype(&FcFontSetDestroy) fontSetDestroy = nullptr;

    // True only if the library opens, each name resolves and FcInit succeeds.
    bool load()
    {
        // Never closed: other code in the process (a host's toolkit) may share the library.
        void* library = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return false;
        const auto bind = [library](auto& call, const char* name) {
            call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(library, name));
            return call != nullptr;
        };
        // Stops at the first name that fails. The call to init must stay last, as it goes through
        // a pointer bound at the start of the chain.
        return bind(init, "FcInit") && bind(patternCreate, "FcPatternCreate")
               && bind(patternDestroy, "FcPatternDestroy") && bind(patternAddString, "FcPatternAddString")
               && bind(patternAddInteger, "FcPatternAddInteger") && bind(patternAddCharSet, "FcPatternAddCharSet")
               && bind(patternGetString, "FcPatternGetString") && bind(patternGetInteger, "FcPatternGetInteger")
               && bind(patternGetCharSet, "FcPatternGetCharSet") && bind(charSetCreate, "FcCharSetCreate")
               && bind(charSetDestroy, "FcCharSetDestroy") && bind(charSetAddChar, "FcCharSetAddChar")
               && bind(charSetHasChar, "FcCharSetHasChar") && bind(configSubstitute, "FcConfigSubstitute")
               && bind(defaultSubstitute, "FcDefaultSubstitute") && bind(fontSort, "FcFontSort")
               && bind(fontSetDestroy, "FcFontSetDestroy") && init() == FcTrue;
    }
};

std::mutex lookupLock;

const FontConfigCalls* fontConfig()
{
    // Runs once, and a failure is remembered too: later lookups get null without trying to open
    // the library again.
    static const FontConfigCalls* const calls = [] {
        static FontConfigCalls loaded;
        return loaded.load() ? &loaded : nullptr;
    }();
    return calls;
}
} // namespace

// Bold is a wish, not a condition: it influences the sort, but the loop doesn't check the weight,
// so a regular face can be the answer.
std::optional<SystemFontFace> findSystemFontFor(char32_t character, bool bold)
{
    const std::lock_guard<std::mutex> hold(lookupLock);
    const auto* fc = fontConfig();
    if (fc == nullptr)
        return std::nullopt;

    // A sans-serif face with the character, as the user's configuration orders them; the sorted
    // list also holds faces without it, so each is asked.
    FcPattern* pattern = fc->patternCreate();
    FcCharSet* wanted = fc->charSetCreate();
    // Either one may have been created without the other, so each is freed on its own.
    if (pattern == nullptr || wanted == nullptr)
    {
        if (pattern != nullptr)
            fc->patternDestroy(pattern);
        if (wanted != nullptr)
            fc->charSetDestroy(wanted);
        return std::nullopt;
    }
    fc->charSetAddChar(wanted, static_cast<FcChar32>(character));
    fc->patternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    // The pattern keeps its own reference to the set, which is why wanted is still destroyed
    // separately at the end.
    fc->patternAddCharSet(pattern, FC_CHARSET, wanted);
    fc->patternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    // Both substitutions must come before the sort: the first applies the user's rules, the second
    // fills in what is still unset. The null configuration means the current one.
    fc->configSubstitute(nullptr, pattern, FcMatchPattern);
    fc->defaultSubstitute(pattern);

    std::optional<SystemFontFace> found;
    FcResult result = FcResultNoMatch;
    // FcFalse turns trimming off, so faces that add no new characters over earlier ones stay in
    // the list.
    if (FcFontSet* fonts = fc->fontSort(nullptr, pattern, FcFalse, nullptr, &result))
    {
        for (int i = 0; i < fonts->nfont && !found; ++i)
        {
            FcCharSet* covered = nullptr;
            FcChar8* file = nullptr;
            int index = 0;
            // The set and the path read here belong to the font set, so they are not freed one by
            // one. The order matters: covered is only valid once its own call has matched.
            if (fc->patternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &covered) != FcResultMatch
                || fc->charSetHasChar(covered, static_cast<FcChar32>(character)) != FcTrue
                || fc->patternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch || file == nullptr)
                continue;
            if (fc->patternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index) != FcResultMatch)
                index = 0;
            // The path is copied into a std::string here, before fontSetDestroy frees the memory
            // it points to.
            found = SystemFontFace { reinterpret_cast<const char*>(file), index };
        }
        fc->fontSetDestroy(fonts);
    }
    fc->patternDestroy(pattern);
    fc->charSetDestroy(wanted);
    return found;
}
} // namespace velmora
