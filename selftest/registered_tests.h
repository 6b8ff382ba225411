#pragma once
// The self-test classes, one static instance each, registered with JUCE in a fixed order.

#include <juce_core/juce_core.h>

namespace velmora::selftest
{
// Referencing this keeps the registrations linked into every program that runs the tests.
void ensureTestsRegistered();

class VelmoraProcessorTests : public juce::UnitTest
{
public:
    VelmoraProcessorTests() : juce::UnitTest("VelmoraProcessorTests", {}) {}
    ~VelmoraProcessorTests() override;
    void runTest() override;
    // The stereo level path of layer 0 or 1.
    void runStereoLevelTest(int layer);

private:
    void runInitTest();
    void runPresetCompatibilityTest();
    void runSimultaneousNotesTest();
    void runGlideTest();
    void runDuophonicTest();
};

class VelmoraEditorTests : public juce::UnitTest
{
public:
    VelmoraEditorTests() : juce::UnitTest("VelmoraEditorTests", {}) {}
    ~VelmoraEditorTests() override;
    void runTest() override;
};

class ZNStoreManagerTests : public juce::UnitTest
{
public:
    ZNStoreManagerTests() : juce::UnitTest("ZNStoreManagerTests", {}) {}
    ~ZNStoreManagerTests() override;
    void runTest() override;
    // relativePath resolved against the pack catalogue's folder of the scratch copy of the
    // test's embedded input files (empty outside a run).
    static juce::String getSourceRelativeFile(const juce::String& relativePath);
};

class JuceUtilsTests : public juce::UnitTest
{
public:
    JuceUtilsTests() : juce::UnitTest("JuceUtilsTests", {}) {}
    ~JuceUtilsTests() override;
    void runTest() override;
};

class ZNSharedMemoryTests : public juce::UnitTest
{
public:
    ZNSharedMemoryTests() : juce::UnitTest("ZNSharedMemoryTests", {}) {}
    ~ZNSharedMemoryTests() override;
    void runTest() override;
    // The base name of the test's own segment: per user and per process, so that neither the
    // instruments' segment nor a test run in another process is disturbed.
    static std::string segmentBaseName();
};

// Environment switch that only the failure-path check sets: adds one failing check to the
// placeholder test, so that the runner's failure handling can be seen end to end.
inline constexpr const char* kForceFailureVariable = "VELMORA_SELFTEST_FORCE_FAILURE";
} // namespace velmora::selftest
