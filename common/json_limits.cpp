/*
 * Checks JSON text against fixed limits before the framework's parser sees it.
 * documentShapeProblem scans once for size, nesting, member and value counts, then numberProblem
 * scans again for overlong numbers. Neither checks the syntax; that is left to the parser, which
 * parseWithinLimits calls only when both find nothing.
 */
#include "common/json_limits.h"

#include <array>
#include <cstring>

namespace velmora::json
{
namespace
{
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The first number beyond the bounds, found as the framework's parser finds numbers: outside
// strings (it takes single quotes as well as double), a run of digits, perhaps a point and more
// digits, perhaps an exponent.
juce::String numberProblem(const char* p, const char* const end)
{
    while (p < end)
    {
        const char c = *p;
        if (c == '"' || c == '\'')
        {
            // A backslash skips the character after it, so an escaped quote does not end the
            // string and digits inside it are not counted.
            for (++p; p < end && *p != c; ++p)
                if (*p == '\\' && p + 1 < end)
                    ++p;
            ++p;
            continue;
        }
        if (!isDigit(c))
        {
            ++p;
            continue;
        }
        const char* const start = p;
        while (p < end && isDigit(*p))
            ++p;
        if (p - start > kMaxNumberIntegerDigits)
            return "a number with " + juce::String(static_cast<int>(p - start)) + " digits before its point, more than "
                   + juce::String(kMaxNumberIntegerDigits);
        // Digits after the point are passed over without a limit. In 12.5e+07 the integer part
        // counts 2 digits and the exponent 2, its sign left out.
        if (p < end && *p == '.')
            for (++p; p < end && isDigit(*p);)
                ++p;
        if (p < end && (*p == 'e' || *p == 'E'))
        {
            ++p;
            if (p < end && (*p == '+' || *p == '-'))
                ++p;
            const char* const exponent = p;
            while (p < end && isDigit(*p))
                ++p;
            if (p - exponent > kMaxNumberExponentDigits)
                return "a number with an exponent of " + juce::String(static_cast<int>(p - exponent))
                       + " digits, more than " + juce::String(kMaxNumberExponentDigits);
        }
    }
    return {};
}
} // namespace

juce::String documentShapeProblem(const juce::String& text)
{
    const size_t bytes = text.getNumBytesAsUTF8();
    if (bytes > kMaxDocumentBytes)
        return juce::String(static_cast<juce::int64>(bytes)) + " bytes of text, more than "
               + juce::String(static_cast<juce::int64>(kMaxDocumentBytes));

    const char* p = text.toRawUTF8();
    const char* const end = p + bytes;
    // Per open container: whether it is an object, and its members (or items) so far.
    std::array<bool, kMaxDepth + 1> isObject {};
    // Index 0 stands for the text outside all containers, hence one element more than kMaxDepth.
    std::array<int, kMaxDepth + 1> members {};
    int depth = 0;
    int values = 0;
    bool valueSeen = false; // something stands in the innermost container
    for (; p < end; ++p)
    {
        const char c = *p;
        if (c == '"')
        {
            for (++p; p < end && *p != '"'; ++p)
                if (*p == '\\' && p + 1 < end)
                    ++p;
            // A key counts as a value too, because the colon clears valueSeen: {"a":1} makes
            // three, the object, the key and the number.
            if (!valueSeen)
                ++values;
            valueSeen = true;
            continue;
        }
        if (c == '{' || c == '[')
        {
            if (depth == kMaxDepth)
                return "values nested more than " + juce::String(kMaxDepth) + " deep";
            ++depth;
            isObject[static_cast<size_t>(depth)] = c == '{';
            members[static_cast<size_t>(depth)] = 0;
            valueSeen = false;
            ++values;
        }
        else if (c == '}' || c == ']')
        {
            // Stays at 0 on a surplus closing bracket, so the index into the arrays cannot go
            // negative.
            depth = juce::jmax(0, depth - 1);
            valueSeen = true;
        }
        else if (c == ',')
        {
            // Commas are counted, and n commas separate n + 1 members, so reaching the limit in
            // commas already means one member too many. Arrays are counted but not limited here.
            if (depth > 0 && ++members[static_cast<size_t>(depth)] >= kMaxMembersPerObject && isObject[static_cast<size_t>(depth)])
                return "more than " + juce::String(kMaxMembersPerObject) + " members in one object";
            valueSeen = false;
        }
        else if (c == ':')
            valueSeen = false;
        else if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && !valueSeen)
        {
            // A number, true, false or null starts here.
            ++values;
            // Set at the first character, so the rest of the word or number is not counted again.
            valueSeen = true;
        }
        if (values > kMaxValues)
            return "more than " + juce::String(kMaxValues) + " values";
    }
    return numberProblem(text.toRawUTF8(), end);
}

// The limits come first because the parser recurses with the nesting. On success problem is left
// empty.
std::optional<juce::var> parseWithinLimits(const juce::String& text, juce::String& problem)
{
    problem = documentShapeProblem(text);
    if (problem.isNotEmpty())
        return std::nullopt;
    juce::var result;
    const auto parsed = juce::JSON::parse(text, result);
    if (parsed.failed())
    {
        problem = "not JSON: " + parsed.getErrorMessage();
        return std::nullopt;
    }
    return result;
}
} // namespace velmora::json
