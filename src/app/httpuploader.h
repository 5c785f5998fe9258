#pragma once
#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace kovra {

// One named part of a multipart form.
class HttpPostField : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(FieldType type READ type)
    Q_PROPERTY(qint64 contentLength READ contentLength NOTIFY contentLengthChanged)
public:
    enum FieldType { FieldInvalid = 0, FieldValue = 1, FieldFile = 2 };
    Q_ENUM(FieldType)

    explicit HttpPostField(FieldType type, QObject *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    FieldType type() const { return m_type; }
    bool isExternal() const { return m_external; }
    void setExternal(bool external) { m_external = external; }

    virtual qint64 contentLength() const = 0;
    // A new device opened read-only at 0, owned by `parent`; null when the
    // content cannot be read.
    virtual QIODevice *createIODevice(QObject *parent) const = 0;
    virtual bool validate() const = 0;

signals:
    void nameChanged();
    void contentLengthChanged();

private:
    FieldType m_type;
    QString m_name;
    bool m_external = true;
};

class HttpPostFieldValue : public HttpPostField
{
    Q_OBJECT
    Q_PROPERTY(QString value READ value WRITE setValue NOTIFY valueChanged)
public:
    explicit HttpPostFieldValue(QObject *parent = nullptr);

    QString value() const { return QString::fromUtf8(m_value); }
    void setValue(const QString &value);

    qint64 contentLength() const override { return m_value.size(); }
    QIODevice *createIODevice(QObject *parent) const override;
    bool validate() const override { return true; }

signals:
    void valueChanged();

private:
    QByteArray m_value;
};

class HttpPostFieldFile : public HttpPostField
{
    Q_OBJECT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QString mimeType READ mimeType WRITE setMimeType NOTIFY mimeTypeChanged)
public:
    explicit HttpPostFieldFile(QObject *parent = nullptr);

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    QString mimeType() const { return m_mimeType; }
    void setMimeType(const QString &type);
    // In-memory content; `source` then only names the file in the part header.
    void setData(const QByteArray &data);
    bool isInMemory() const { return m_inMemory; }

    qint64 contentLength() const override;
    QIODevice *createIODevice(QObject *parent) const override;
    bool validate() const override;

signals:
    void sourceChanged();
    void mimeTypeChanged();

private:
    QByteArray m_data;
    bool m_inMemory = false;
    QUrl m_source;
    QString m_mimeType;
};

class HttpUploader;

// The request body: chunks of header buffers and field devices presented as
// one read-only, random-access device.
class HttpUploaderDevice : public QIODevice
{
    Q_OBJECT
public:
    explicit HttpUploaderDevice(HttpUploader *parent);
    ~HttpUploaderDevice() override;

    // False when a field that passed validation yields no content.
    bool buildBody(const QList<QPointer<HttpPostField>> &fields, const QByteArray &boundary);
    QByteArray contentType() const { return m_contentType; }
    qint64 totalSize() const { return m_totalSize; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_totalSize; }
    bool seek(qint64 pos) override;

    // Files whose addition would bring the body past this are streamed.
    static constexpr qint64 kInMemoryLimit = 8290303;

protected:
    qint64 readData(char *data, qint64 maxLength) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    struct Range
    {
        qint64 start;
        qint64 end; // inclusive
        QIODevice *device;
    };
    void appendData(const QByteArray &data);
    void appendDevice(QIODevice *device);

    QList<Range> m_ranges;
    qint64 m_totalSize = 0;
    qint64 m_position = 0;
    int m_lastIndex = 0;
    QByteArray m_contentType;
};

// Posts a multipart form (or one file as the whole body) and reports state,
// progress and the server's answer. Only HTTPS endpoints are used, and only
// a 2xx answer counts as sent.
class HttpUploader : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(State uploadState READ uploadState NOTIFY stateChanged)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString errorString READ errorString)
    Q_PROPERTY(QString responseText READ responseText)
public:
    enum State { Unsent = 0, Opened = 1, Loading = 2, Aborting = 3, SentFailed = 4, Done = 5 };
    Q_ENUM(State)

    explicit HttpUploader(QObject *parent = nullptr);
    ~HttpUploader() override;

    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url);
    double progress() const { return m_progress; }
    State uploadState() const { return m_state; }
    int status() const { return m_status; }
    QString errorString() const { return m_errorString; }
    QString responseText() const { return QString::fromUtf8(m_response); }
    QByteArray boundary() const { return m_boundary; }
    // Longest wait without traffic before the request fails, milliseconds.
    void setTransferTimeout(int ms) { m_transferTimeoutMs = ms; }
    // True after a request the server answered with 2xx.
    bool succeeded() const { return m_state == Done && m_status >= 200 && m_status < 300; }

signals:
    void urlChanged();
    void progressChanged();
    void stateChanged();
    void statusChanged();

public slots:
    void clear();
    void open(const QUrl &url);
    void send();
    void sendFile(const QString &fileName);
    void abort();
    void addField(const QString &fieldName, const QString &fieldValue);
    void addFile(const QString &fieldName, const QString &fileName, const QString &mimeType);
    void addFile(const QString &fieldName, const QString &fileName);
    void addFile(const QString &fieldName, const QString &fileName, const QByteArray &data, const QString &mimeType);
    void addFile(const QString &fieldName, const QString &fileName, const QByteArray &data);
    // Adds a field made elsewhere; it stays its owner's.
    void addExternalField(HttpPostField *field);

private slots:
    void reply_finished();
    void uploadProgress(qint64 bytesSent, qint64 bytesTotal);

private:
    bool refuseInsecureUrl();
    void failLocally(const QString &error);
    void post(QIODevice *body, const QByteArray &contentType);

    QNetworkAccessManager *m_manager = nullptr;
    QUrl m_url;
    QList<QPointer<HttpPostField>> m_fields;
    double m_progress = 0;
    State m_state = Unsent;
    QPointer<QNetworkReply> m_pendingReply;
    QString m_errorString;
    QByteArray m_boundary;
    QIODevice *m_uploadDevice = nullptr;
    int m_status = 0;
    QByteArray m_response;
    int m_transferTimeoutMs = 60000;
};

} // namespace kovra
