#include <gtest/gtest.h>
#include <QBuffer>
#include <QDataStream>
#include "core/datastream.h"

// A double written through a pinned stream keeps its 8-byte big-endian form
// even if a default stream version would pick another float precision.
TEST(DataStreamVersion, PinnedStreamWritesStableBytes)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_0);
    kovra::pinStreamVersion(out);
    EXPECT_EQ(out.version(), kovra::kDataStreamVersion);
    out << double(1.5) << float(0.25f) << QString("ab");
    EXPECT_EQ(bytes.toHex(), QByteArray("3ff8000000000000" "3fd0000000000000" "00000004" "00610062"));
}
