#include <gtest/gtest.h>
#include <QApplication>

// One QApplication for the whole binary: widget and GL tests need it, and
// queued calls need its event loop. GL tests run on the X display they were
// given; the others on the offscreen platform (set by CTest).
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // llvmpipe's render threads can deadlock while the X connection closes
    // at exit (seen under load); rendering on the calling thread avoids it.
    if (!qEnvironmentVariableIsSet("LP_NUM_THREADS"))
        qputenv("LP_NUM_THREADS", "0");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
