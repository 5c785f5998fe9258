#pragma once
#include <QByteArray>
#include <QString>
#include <functional>

class QDataStream;
class QFileDevice;

namespace kovra {

// Opens `device` to replace its file. Unbuffered, so that a short write (a
// full disk, the file-size limit) is seen by writeWhole(): a buffered
// QSaveFile commits a file cut short at its last flush.
bool openForReplacing(QFileDevice *device);

// Writes `bytes` whole to a device openForReplacing() opened and closes it. A
// QSaveFile is committed only when every byte was written, so a failed write
// keeps the old file whole. False, with `error` telling why, on any failure.
bool writeWhole(QFileDevice *device, const QByteArray &bytes, QString *error = nullptr);

// The same for a record `write` puts into a version-pinned stream; a record
// the stream could not take is not written at all.
bool writeWhole(QFileDevice *device, const std::function<void(QDataStream &)> &write, QString *error = nullptr);

// Opens and writes a QSaveFile at `path`.
bool saveWhole(const QString &path, const QByteArray &bytes, QString *error = nullptr);

} // namespace kovra
