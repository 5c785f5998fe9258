/*
 * Turns form fields, or one file, into the body of an HTTPS POST and follows the reply to its end.
 * The uploader is a state machine: open() moves it to Opened, send() or sendFile() checks the
 * address and passes a body device to post(), and reply_finished() settles the outcome in Done or
 * SentFailed. For forms, each field supplies its content as a device, and HttpUploaderDevice joins
 * these with the part headers into one seekable stream, so large files are read and Base64-encoded
 * only as the network asks for bytes. The body device must live as long as the reply reads from
 * it.
 */
#include "app/httpuploader.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <cstring>

namespace kovra {

namespace {

const QByteArray kCrlf("\r\n");

// The buffer holds the bytes itself and belongs to `parent`; with a null parent the caller must
// delete it.
QBuffer *readOnlyBuffer(const QByteArray &bytes, QObject *parent)
{
    auto *buffer = new QBuffer(parent);
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

// Presents a device's bytes Base64-encoded (standard alphabet, padding, no
// line breaks) without reading them all: each read encodes only the groups
// of three source bytes it covers.
class Base64Device : public QIODevice
{
public:
    // Takes ownership of `source`, which must already be open for reading. Its size is taken once
    // here, and size() and the end of the last group depend on it.
    Base64Device(QIODevice *source, QObject *parent)
        : QIODevice(parent)
        , m_source(source)
        , m_sourceSize(source->size())
    {
        m_source->setParent(this);
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return false; }
    // Every started group of three bytes gives four characters: 5 source bytes give (5 + 2) / 3 *
    // 4 = 8.
    qint64 size() const override { return (m_sourceSize + 2) / 3 * 4; }

protected:
    qint64 readData(char *data, qint64 maxLength) override
    {
        const qint64 pos = QIODevice::pos();
        const qint64 want = qMin(qMin(maxLength, size() - pos), qint64(256 * 1024));
        if (want <= 0)
            return 0;
        // Widens the request to whole groups, since four characters can only be made from their
        // three bytes together. For pos 5 and want 4 the groups are 1 to 2, so source bytes 3 to 8
        // are read and encoded to 8 characters, of which the first 5 - 4 = 1 is skipped.
        const qint64 firstGroup = pos / 4;
        const qint64 lastGroup = (pos + want - 1) / 4;
        const qint64 from = firstGroup * 3;
        // Only the group at the very end of the source can be short, so padding never appears in
        // the middle of the stream.
        const qint64 to = qMin((lastGroup + 1) * 3, m_sourceSize);
        if (!m_source->seek(from))
            return -1;
        const QByteArray raw = m_source->read(to - from);
        // A source that has shrunk since construction ends up here; carrying on would copy past
        // the end of the encoded text.
        if (raw.size() != to - from)
            return -1;
        const QByteArray encoded = raw.toBase64();
        std::memcpy(data, encoded.constData() + (pos - firstGroup * 4), size_t(want));
        return want;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *m_source;
    qint64 m_sourceSize;
};

// Tells reply_finished() which header values to blank in the log. Header names are
// case-insensitive, hence the lowering.
bool isSecretHeader(const QByteArray &name)
{
    const QByteArray lower = name.toLower();
    return lower == "set-cookie" || lower == "authorization" || lower == "www-authenticate"
           || lower == "proxy-authorization" || lower == "proxy-authenticate" || lower == "cookie";
}

} // namespace

HttpPostField::HttpPostField(FieldType type, QObject *parent)
    : QObject(parent)
    , m_type(type)
{
}

void HttpPostField::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit nameChanged();
}

HttpPostFieldValue::HttpPostFieldValue(QObject *parent)
    : HttpPostField(FieldValue, parent)
{
}

void HttpPostFieldValue::setValue(const QString &value)
{
    // Kept as UTF-8 so that contentLength() counts the bytes sent, not characters: a single "é"
    // counts as 2.
    const QByteArray bytes = value.toUtf8();
    if (bytes == m_value)
        return;
    m_value = bytes;
    emit valueChanged();
    emit contentLengthChanged();
}

QIODevice *HttpPostFieldValue::createIODevice(QObject *parent) const
{
    return readOnlyBuffer(m_value, parent);
}

HttpPostFieldFile::HttpPostFieldFile(QObject *parent)
    : HttpPostField(FieldFile, parent)
{
}

void HttpPostFieldFile::setSource(const QUrl &source)
{
    // Cleared before the comparison, so that setting even the same source again switches the field
    // back to the file. Whoever wants in-memory content must therefore call setData() after
    // setSource().
    m_inMemory = false;
    if (source == m_source)
        return;
    m_source = source;
    emit sourceChanged();
    emit contentLengthChanged();
}

void HttpPostFieldFile::setMimeType(const QString &type)
{
    if (type == m_mimeType)
        return;
    m_mimeType = type;
    emit mimeTypeChanged();
}

void HttpPostFieldFile::setData(const QByteArray &data)
{
    m_data = data;
    m_inMemory = true;
    emit contentLengthChanged();
}

qint64 HttpPostFieldFile::contentLength() const
{
    if (m_inMemory)
        return m_data.size();
    const QFileInfo info(m_source.toLocalFile());
    return info.exists() ? info.size() : 0;
}

// The caller owns the result when `parent` is null, as buildBody() does. A file that exists but
// cannot be opened passes validate() and is first noticed here.
QIODevice *HttpPostFieldFile::createIODevice(QObject *parent) const
{
    if (m_inMemory)
        return readOnlyBuffer(m_data, parent);
    auto *file = new QFile(m_source.toLocalFile(), parent);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return nullptr;
    }
    return file;
}

// Empty in-memory data is refused, while an empty file on disk passes, because only its existence
// is checked.
bool HttpPostFieldFile::validate() const
{
    if (m_inMemory)
        return !m_data.isEmpty();
    const QString path = m_source.toLocalFile();
    return !path.isEmpty() && QFileInfo::exists(path);
}

HttpUploaderDevice::HttpUploaderDevice(HttpUploader *parent)
    : QIODevice(parent)
{
}

// The range devices have no QObject parent, so nothing else would delete them.
HttpUploaderDevice::~HttpUploaderDevice()
{
    for (const Range &r : m_ranges)
        delete r.device;
}

// Ranges are contiguous and have inclusive ends: 10 bytes added at total 100 cover 100 to 109 and
// the total becomes 110. Empty data is skipped because such a range cannot express a length of
// zero.
void HttpUploaderDevice::appendData(const QByteArray &data)
{
    if (data.isEmpty())
        return;
    auto *buffer = readOnlyBuffer(data, nullptr);
    m_ranges.append({m_totalSize, m_totalSize + data.size() - 1, buffer});
    m_totalSize += data.size();
}

// Takes ownership in every case; a device without content is deleted at once. The size must not
// change afterwards, as later ranges start right behind it.
void HttpUploaderDevice::appendDevice(QIODevice *device)
{
    device->setParent(nullptr);
    const qint64 size = device->size();
    if (size <= 0) {
        delete device;
        return;
    }
    m_ranges.append({m_totalSize, m_totalSize + size - 1, device});
    m_totalSize += size;
}

// Lays out the parts in field order and appends the closing delimiter. On false the device holds
// an incomplete body, and send() discards it.
bool HttpUploaderDevice::buildBody(const QList<QPointer<HttpPostField>> &fields, const QByteArray &boundary)
{
    const QByteArray delimiter = QByteArray(27, '-') + boundary;
    m_contentType = "multipart/form-data; boundary=" + delimiter;
    bool first = true;
    bool any = false;
    for (const QPointer<HttpPostField> &field : fields) {
        // A field may have been deleted by its owner since it was added; the QPointer is then null
        // and the part is left out.
        if (!field)
            continue;
        any = true;
        // The line break before a delimiter belongs to the delimiter, not to the preceding
        // content, so the first part goes without one.
        QByteArray head = first ? QByteArray() : kCrlf;
        head += "--" + delimiter + kCrlf;
        first = false;
        const QByteArray quotedName = '"' + field->name().toLocal8Bit() + '"';
        if (field->type() == HttpPostField::FieldValue) {
            head += "Content-Disposition: form-data; name=" + quotedName + kCrlf;
            head += "Content-Transfer-Encoding: 8bit" + kCrlf + kCrlf;
            QIODevice *content = field->createIODevice(nullptr);
            head += content ? content->readAll() : QByteArray();
            delete content;
            appendData(head);
            continue;
        }
        // The cast is unchecked: a field of a type other than FieldValue must be an
        // HttpPostFieldFile.
        const auto *file = static_cast<const HttpPostFieldFile *>(field.data());
        const QString fileName = file->source().fileName();
        head += "Content-Disposition: form-data; name=" + quotedName + "; filename=\"" + fileName.toUtf8() + '"' + kCrlf;
        head += "Content-Transfer-Encoding: base64" + kCrlf;
        head += "Content-Type: "
                + (file->mimeType().isEmpty() ? QByteArray("application/octet-stream") : file->mimeType().toUtf8())
                + kCrlf + kCrlf;
        QIODevice *content = field->createIODevice(nullptr);
        if (!content)
            return false;
        const qint64 length = field->contentLength();
        // m_totalSize includes streamed parts too, so once one file has been streamed the files
        // after it are streamed as well.
        if (length + m_totalSize + head.size() <= kInMemoryLimit) {
            head += content->readAll().toBase64();
            delete content;
            appendData(head);
        } else {
            // The part header has to go in first, because the order of the append calls is the
            // order of the bytes. The Base64Device then owns `content`.
            appendData(head);
            appendDevice(new Base64Device(content, nullptr));
        }
    }
    // Without a live field there is no delimiter to close, and the body stays empty.
    if (any)
        appendData(kCrlf + "--" + delimiter + "--" + kCrlf);
    return true;
}

bool HttpUploaderDevice::seek(qint64 pos)
{
    // The end itself is not a valid target: in a body of 100 bytes seek(99) works and seek(100)
    // fails. Position 0 of an empty body is the one exception.
    if (pos >= m_totalSize && !(pos == 0 && m_totalSize == 0))
        return false;
    // m_position is where readData() goes on; QIODevice keeps a position of its own, and both have
    // to move together.
    m_position = pos;
    m_lastIndex = 0;
    return QIODevice::seek(pos);
}

// Fills the request piece by piece across ranges. With ranges 0 to 99 and 100 to 299, reading 50
// bytes at 80 takes 20 from the first and then 30 from the start of the second.
qint64 HttpUploaderDevice::readData(char *data, qint64 maxLength)
{
    qint64 want = qMin(maxLength, m_totalSize - m_position);
    qint64 count = 0;
    while (want > 0) {
        // Sequential reading mostly stays in the range used last, so the search runs only when the
        // position has left it.
        if (m_lastIndex >= m_ranges.size() || m_position < m_ranges[m_lastIndex].start
            || m_position > m_ranges[m_lastIndex].end) {
            int found = -1;
            for (int i = 0; i < m_ranges.size(); ++i)
                if (m_position >= m_ranges[i].start && m_position <= m_ranges[i].end)
                    found = i;
            if (found < 0)
                return count;
            m_lastIndex = found;
        }
        const Range &range = m_ranges[m_lastIndex];
        if (!range.device->seek(m_position - range.start)) {
            qWarning() << "HttpUploaderDevice: Failed to seek inner device";
            return count;
        }
        const qint64 n = qMin(range.end - m_position + 1, want);
        const qint64 got = range.device->read(data, n);
        // The failed piece is not counted and m_position stays at its start; the caller gets just
        // the pieces completed before it.
        if (got != n) {
            qWarning() << "HttpUploaderDevice: Failed to read requested amount of data";
            return count;
        }
        m_position += n;
        data += n;
        count += n;
        want -= n;
    }
    return count;
}

HttpUploader::HttpUploader(QObject *parent)
    : QObject(parent)
{
}

HttpUploader::~HttpUploader()
{
    if (m_pendingReply) {
        // abort() makes the reply emit finished, so the connection is cut first to keep
        // reply_finished() from running during destruction. The body device is a child of this
        // object and goes after the reply that reads it.
        m_pendingReply->disconnect(this);
        m_pendingReply->abort();
        delete m_pendingReply;
    }
    delete m_manager;
}

void HttpUploader::setUrl(const QUrl &url)
{
    if (m_state == Loading) {
        qWarning() << "HttpUploader: Can't change URL in loading state";
        return;
    }
    if (url == m_url)
        return;
    m_url = url;
    emit urlChanged();
}

void HttpUploader::open(const QUrl &url)
{
    // After SentFailed the fields are still there, so open() and send() repeat the same form. From
    // Done, clear() has to come first.
    if (m_state == Unsent || m_state == SentFailed) {
        setUrl(url);
        m_state = Opened;
        emit stateChanged();
    } else {
        qWarning() << "Invalid state of uploader" << int(m_state) << "to open";
    }
    // post() uses m_manager unchecked; that holds because only open() sets the Opened state that
    // sending requires.
    if (!m_manager)
        m_manager = new QNetworkAccessManager(this);
}

void HttpUploader::clear()
{
    // A running request still needs its body device and state, so clearing waits until
    // reply_finished() has run.
    if (m_state == Loading || m_state == Aborting)
        return;
    m_state = Unsent;
    m_url.clear();
    for (const QPointer<HttpPostField> &field : m_fields)
        if (field && !field->isExternal())
            delete field.data();
    m_fields.clear();
    m_progress = 0;
    m_status = 0;
    m_errorString.clear();
    m_response.clear();
    emit stateChanged();
    emit urlChanged();
    emit progressChanged();
    emit statusChanged();
}

void HttpUploader::addField(const QString &fieldName, const QString &fieldValue)
{
    auto *field = new HttpPostFieldValue(this);
    field->setName(fieldName);
    field->setValue(fieldValue);
    // Fields count as external by default; without this, clear() would leave the object behind.
    field->setExternal(false);
    m_fields.append(field);
}

void HttpUploader::addFile(const QString &fieldName, const QString &fileName, const QString &mimeType)
{
    auto *field = new HttpPostFieldFile(this);
    field->setName(fieldName);
    field->setSource(QUrl::fromLocalFile(fileName));
    field->setMimeType(mimeType);
    field->setExternal(false);
    m_fields.append(field);
}

void HttpUploader::addFile(const QString &fieldName, const QString &fileName)
{
    addFile(fieldName, fileName, QString());
}

void HttpUploader::addFile(const QString &fieldName, const QString &fileName, const QByteArray &data,
                           const QString &mimeType)
{
    auto *field = new HttpPostFieldFile(this);
    field->setName(fieldName);
    field->setSource(QUrl::fromLocalFile(fileName));
    // Must follow setSource(), which switches the field back to reading from disk. The file name
    // then serves only the part header.
    field->setData(data);
    field->setMimeType(mimeType);
    field->setExternal(false);
    m_fields.append(field);
}

void HttpUploader::addFile(const QString &fieldName, const QString &fileName, const QByteArray &data)
{
    addFile(fieldName, fileName, data, QString());
}

void HttpUploader::addExternalField(HttpPostField *field)
{
    m_fields.append(field);
}

// Ends an attempt that never reached the network. The state is Done, but status -1 keeps
// succeeded() false. The members are set before the signals so that listeners read the final
// values.
void HttpUploader::failLocally(const QString &error)
{
    m_state = Done;
    m_errorString = error;
    m_status = -1;
    emit stateChanged();
    emit statusChanged();
}

// Reports carry personal data and crash dumps: an endpoint without TLS and
// certificate checks is never used.
bool HttpUploader::refuseInsecureUrl()
{
    // True means refused and already reported through failLocally(), so callers simply return. An
    // https address without a host is refused too.
    if (m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && !m_url.host().isEmpty())
        return false;
    qWarning().noquote() << "HttpUploader: refused to send to" << m_url.toDisplayString(QUrl::RemoveUserInfo)
                         << "(only https is used)";
    failLocally(tr("Only HTTPS addresses are used"));
    return true;
}

void HttpUploader::send()
{
    if (m_state != Opened) {
        qWarning() << "Invalid state of uploader" << int(m_state) << "to send";
        return;
    }
    if (refuseInsecureUrl())
        return;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QPointer<HttpPostField> &field : m_fields) {
        if (!field)
            continue;
        if (!field->validate()) {
            failLocally(tr("Failed to validate POST fields"));
            return;
        }
        // Only names enter the hash, so the same names in the same order give the same boundary
        // whatever the contents.
        hash.addData(field->name().toUtf8());
    }
    m_boundary = "HttpUploaderBoundary" + hash.result().toHex();
    auto *device = new HttpUploaderDevice(this);
    if (!device->buildBody(m_fields, m_boundary)) {
        delete device;
        failLocally(tr("Failed to open a file of the POST fields"));
        return;
    }
    // Opened once all ranges are in place, since post() announces the device's size as the content
    // length.
    device->open(QIODevice::ReadOnly);
    post(device, device->contentType());
}

// Sends the file's bytes as the whole body, without a content type; fields that were added play no
// part.
void HttpUploader::sendFile(const QString &fileName)
{
    if (m_state != Opened) {
        qWarning() << "Invalid state of uploader" << int(m_state) << "to send";
        return;
    }
    if (refuseInsecureUrl())
        return;
    auto *file = new QFile(fileName, this);
    if (!file->open(QIODevice::ReadOnly)) {
        const QString error = file->errorString();
        delete file;
        failLocally(error);
        return;
    }
    post(file, QByteArray());
}

void HttpUploader::post(QIODevice *body, const QByteArray &contentType)
{
    QNetworkRequest request(m_url);
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
    request.setTransferTimeout(m_transferTimeoutMs);
    // Kept so that reply_finished() can delete it; the reply reads from the device until then.
    m_uploadDevice = body;
    m_pendingReply = m_manager->post(request, body);
    m_state = Loading;
    m_progress = 0;
    connect(m_pendingReply.data(), &QNetworkReply::finished, this, &HttpUploader::reply_finished);
    connect(m_pendingReply.data(), &QNetworkReply::uploadProgress, this, &HttpUploader::uploadProgress);
    emit stateChanged();
    emit progressChanged();
}

void HttpUploader::abort()
{
    if (m_state != Loading)
        return;
    // Set before the reply is aborted, because finished can arrive within that call and
    // reply_finished() tells a requested abort from a timeout by this state.
    m_state = Aborting;
    emit stateChanged();
    if (m_pendingReply)
        m_pendingReply->abort();
}

void HttpUploader::uploadProgress(qint64 bytesSent, qint64 bytesTotal)
{
    // The total is not positive when it is unknown or there is nothing to send, and it is the
    // divisor below.
    if (bytesTotal <= 0)
        return;
    const double p = double(bytesSent) / double(bytesTotal);
    // A relative comparison that drops repeats: 0 after 0 is silent, while 0.25 after 0 differs by
    // far more than the tolerance and is reported.
    if (qAbs(p - m_progress) <= 1e-12 * qMax(qAbs(p), qAbs(m_progress)))
        return;
    m_progress = p;
    emit progressChanged();
}

void HttpUploader::reply_finished()
{
    QNetworkReply *reply = m_pendingReply.data();
    if (!reply)
        return;
    // The reply is still emitting its signal here, so it must not be deleted directly.
    reply->deleteLater();
    m_pendingReply = nullptr;
    delete m_uploadDevice;
    m_uploadDevice = nullptr;
    m_boundary.clear();
    m_progress = 0;

    const QNetworkReply::NetworkError error = reply->error();
    // A requested abort ends in Done without reading an answer or setting an error text.
    if (error == QNetworkReply::OperationCanceledError && m_state == Aborting) {
        m_state = Done;
        emit progressChanged();
        emit stateChanged();
        return;
    }
    m_response = reply->readAll();
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // 0 stands for no HTTP answer at all, for example when the connection failed; it falls outside
    // 2xx and so counts as a failure.
    const int httpStatus = code.isValid() ? code.toInt() : 0;
    if (error != QNetworkReply::NoError || httpStatus < 200 || httpStatus >= 300) {
        for (const QNetworkReply::RawHeaderPair &pair : reply->rawHeaderPairs())
            qDebug().noquote() << "request answer headers:" << pair.first << ":"
                               << (isSecretHeader(pair.first) ? QByteArray("<blanked>") : pair.second);
        m_state = SentFailed;
        // Requested aborts have returned above, so a cancelled operation at this point comes from
        // the transfer timeout.
        if (error == QNetworkReply::OperationCanceledError)
            m_errorString = tr("The server did not answer in time");
        else if (error != QNetworkReply::NoError)
            m_errorString = reply->errorString();
        else
            m_errorString = tr("The server answered with status %1").arg(httpStatus);
        m_status = httpStatus;
        emit progressChanged();
        emit stateChanged();
        emit statusChanged();
        return;
    }
    // Progress was reset to 0 above for the failure paths, so success sets it to full again. All
    // members are final before the first signal, so succeeded() is right in whichever handler
    // asks.
    m_progress = 1;
    m_state = Done;
    m_errorString.clear();
    m_status = httpStatus;
    emit progressChanged();
    emit statusChanged();
    emit stateChanged();
}

} // namespace kovra
