#include <gtest/gtest.h>

#include "media/synccontroller.h"

// The bus's controller made first, as the main window makes it in the
// editor: devices register with it from their first test on.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    SyncController::instance();
    return RUN_ALL_TESTS();
}
