/*
 * Pins the version string of the linked engine library, so changing the version means changing it
 * here too.
 */
#include <gtest/gtest.h>

namespace velmora { const char* engineVersion(); }

TEST(Build, EngineLibraryLinks) { EXPECT_STREQ(velmora::engineVersion(), "1.0.1"); }
