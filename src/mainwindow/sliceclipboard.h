#pragma once
#include <QByteArray>
#include <QString>

namespace kovra {

constexpr char kSliceMimeType[] = "application/kovra-slice";
constexpr char kMaskMimeType[] = "application/kovra-mask";

// Reads a clipboard payload away from any project: true when every record
// reads and every count fits the bytes left; otherwise `why` says what failed.
bool checkSlicePayload(const QByteArray &payload, QString *why = nullptr);
bool checkMaskPayload(const QByteArray &payload, QString *why = nullptr);

} // namespace kovra
