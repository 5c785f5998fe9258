/*
 * Launches the wall check program on a private two-screen X server and requires both a successful
 * run and a PASS line in its output.
 */
#include "support/twoscreenserver.h"

#include <gtest/gtest.h>

namespace {

using kovra::test::run;
using kovra::test::TwoScreenServer;

TEST(MultiDisplayWall, TwoSideBySideScreensMakeA3840By1080Wall)
{
    TwoScreenServer server;
    QString why;
    ASSERT_TRUE(server.start(&why)) << why.toStdString();
    QString output;
    const bool ok = run(QStringLiteral(KOVRA_BIN_DIR "/kovra_wall_node"), {}, server.environment(), &output);
    EXPECT_TRUE(ok) << output.toStdString() << server.layout().toStdString();
    // The leading newline makes PASS begin a line of its own.
    EXPECT_TRUE(output.contains(QStringLiteral("\nPASS"))) << output.toStdString();
}

} // namespace
