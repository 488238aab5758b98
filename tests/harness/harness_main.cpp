// Entry of the test programs: gtest's own options first, then where the tool,
// the emulated stack and the optional emulator are.
#include <gtest/gtest.h>

#include "run_tool.h"

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const bool listing = ::testing::GTEST_FLAG(list_tests);
    if (!listing && !configure(argc, argv)) {
        return 2;
    }
    return RUN_ALL_TESTS();
}
