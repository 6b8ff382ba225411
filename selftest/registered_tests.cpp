#include "selftest/registered_tests.h"

#include <cstdlib>

namespace velmora::selftest
{
namespace
{
// One translation unit, so that JUCE's list holds the tests in this order.
VelmoraProcessorTests processorTests;
VelmoraEditorTests editorTests;
ZNStoreManagerTests storeManagerTests;
JuceUtilsTests juceUtilsTests;
ZNSharedMemoryTests sharedMemoryTests;
} // namespace

void ensureTestsRegistered() {}

JuceUtilsTests::~JuceUtilsTests() = default;

void JuceUtilsTests::runTest()
{
    beginTest("Placeholder");
    const char* forced = std::getenv(kForceFailureVariable);
    if (forced != nullptr && juce::String(forced) == "1")
        expect(false, "Failure requested through " + juce::String(kForceFailureVariable));
}
} // namespace velmora::selftest
