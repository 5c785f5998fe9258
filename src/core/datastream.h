#pragma once
#include <QDataStream>

namespace kovra {

// Every persisted record is written and read with this one stream version, so
// stored bytes do not change with the Qt library's version.
constexpr int kDataStreamVersion = QDataStream::Qt_5_15;

// Applies kDataStreamVersion to a stream before any record is written or read.
void pinStreamVersion(QDataStream &stream);

} // namespace kovra
