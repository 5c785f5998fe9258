/*
 * Writes a file's content in full and reports why when it could not. Both forms of writeWhole()
 * meet in the byte-array one, which loops over the device and ends in finish(); saveWhole()
 * supplies a QSaveFile, whose old file stays in place until commit().
 */
#include "core/savefile.h"

#include <QDataStream>
#include <QSaveFile>

#include "core/datastream.h"

namespace kovra {

namespace {

// Ends the writing; answers whether everything reached the file.
bool finish(QFileDevice *device, bool written, QString *why)
{
    if (auto *saveFile = qobject_cast<QSaveFile *>(device)) {
        if (!written)
            saveFile->cancelWriting();
        // commit() stands first so that it runs even after a failed write; following
        // cancelWriting() it discards the temporary file and returns false.
        written = saveFile->commit() && written;
    } else {
        written = device->flush() && written;
        device->close();
        // Read after close(), since closing can itself fail.
        written = written && device->error() == QFileDevice::NoError;
    }
    if (!written && why->isEmpty())
        *why = device->errorString();
    return written;
}

} // namespace

bool openForReplacing(QFileDevice *device)
{
    return device->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

bool writeWhole(QFileDevice *device, const QByteArray &bytes, QString *error)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        // After a short write the next one tells why (no space, too large).
        const qint64 n = device->write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += n;
    }
    QString why;
    // Taken before finish(), whose calls may replace the device's error.
    if (done != bytes.size())
        why = device->errorString();
    const bool written = finish(device, done == bytes.size(), &why);
    if (error)
        *error = why;
    return written;
}

bool writeWhole(QFileDevice *device, const std::function<void(QDataStream &)> &write, QString *error)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    pinStreamVersion(out);
    write(out);
    if (out.status() == QDataStream::Ok)
        return writeWhole(device, bytes, error);
    QString why = QStringLiteral("The content cannot be written into memory");
    // Cancels a QSaveFile although no byte was written, since committing it would replace the old
    // file with an empty one.
    finish(device, false, &why);
    if (error)
        *error = why;
    return false;
}

bool saveWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!openForReplacing(&file)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return writeWhole(&file, bytes, error);
}

} // namespace kovra
