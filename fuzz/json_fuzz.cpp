// JSON from outside (the notifications feed and cache, the update document) through the bounds
// before the framework's parser: any text gives a value or a reason; a value given, written by the
// framework, reads back and writes the same text again.

#include "fuzz_support.h"

#include "common/json_limits.h"
#include "common/xml_gate.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // As the service's answers and the cache come in: bytes made valid UTF-8.
    const std::string utf8 = xml::sanitiseUtf8(reinterpret_cast<const char*>(data), size);
    const juce::String text = juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
    juce::String problem;
    const std::optional<juce::var> value = json::parseWithinLimits(text, problem);
    fuzz::check(value.has_value() == problem.isEmpty(), "a refusal has a reason, a value none", problem.toStdString());
    // An empty text reads as nothing at all, which has no text of its own to write.
    if (!value || !(value->isObject() || value->isArray()))
        return 0;

    const juce::String written = juce::JSON::toString(*value, true);
    juce::String again;
    const std::optional<juce::var> back = json::parseWithinLimits(written, again);
    fuzz::check(back.has_value(), "a value read, written, reads back",
                again.toStdString() + "\n" + fuzz::shown(written.toStdString()));
    const juce::String rewritten = juce::JSON::toString(*back, true);
    fuzz::check(rewritten == written, "a value read back writes the same text",
                fuzz::shown(written.toStdString()) + "\nthen\n" + fuzz::shown(rewritten.toStdString()));
    return 0;
}
