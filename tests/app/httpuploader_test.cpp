/*
 * Sends forms and files through an HttpUploader to a ReportServer and checks both ends: the
 * uploader's final state, status and error text, and the request the server recorded. Tests built
 * on the fixture share one server, whose request list grows from test to test, so they read its
 * last entries or compare counts taken before and after. An uploader is opened, given its content
 * and sent, and its results are read once it has reached a final state. BodyLayout works without a
 * server and compares the multipart bytes directly.
 */
#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <functional>

#include "app/httpuploader.h"
#include "reportserver.h"
#include "support/testutil.h"

using kovra::HttpPostFieldValue;
using kovra::HttpUploader;
using kovra::HttpUploaderDevice;
using kovra::test::ReportServer;
using kovra::test::waitFor;

namespace {

// Kept at namespace scope because a Qt message handler is a plain function pointer and cannot
// carry captured state.
QStringList g_messages;
void captureMessages(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_messages << text;
}

// Both states are final, but Done alone does not mean success: a form that fails validation also
// ends in Done with status -1, and an aborted one with status 0. Callers therefore check status()
// as well.
bool finished(const HttpUploader &u)
{
    return u.uploadState() == HttpUploader::Done || u.uploadState() == HttpUploader::SentFailed;
}

struct UploaderTest : ::testing::Test
{
    static void SetUpTestSuite()
    {
        // Started once, before the first test of the suite. If it fails to start, the assertion
        // stops the setup here.
        server = new ReportServer;
        ASSERT_TRUE(server->start());
    }
    static void TearDownTestSuite()
    {
        delete server;
        // Cleared so that no dangling pointer remains if the suite is set up again in the same
        // process.
        server = nullptr;
    }
    static ReportServer *server;
    // The fixture is constructed anew for each test, so files made by one test are not seen by
    // another; the directory goes away with the fixture.
    QTemporaryDir dir;
};
ReportServer *UploaderTest::server = nullptr;

} // namespace

// Forms whose send ends at once, and forms the server receives.
TEST_F(UploaderTest, SendOutcomes)
{
    // Nothing creates this file, so the path is well formed but cannot be opened.
    const QString missing = dir.filePath(QStringLiteral("missing.bin"));
    struct Case
    {
        const char *name;
        std::function<void(HttpUploader &)> fill;
        HttpUploader::State state;
        int status;
        bool posted;
    };
    // The row order matters: the checks after the loop rely on "no fields" and "one value" being
    // the two rows that post, in that order. The "missing file" row also holds a valid field,
    // which shows that one bad part stops the whole form.
    const Case cases[] = {
        {"no fields", [](HttpUploader &) {}, HttpUploader::Done, 200, true},
        {"missing file", [&](HttpUploader &u) { u.addField("a", "b"); u.addFile("f", missing); }, HttpUploader::Done, -1,
         false},
        {"empty in-memory data", [](HttpUploader &u) { u.addFile("f", "x.bin", QByteArray()); }, HttpUploader::Done, -1,
         false},
        {"one value", [](HttpUploader &u) { u.addField("Subject", QStringLiteral("Frage \u00fc")); },
         HttpUploader::Done, 200, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = server->requests().size();
        HttpUploader uploader;
        uploader.open(server->url());
        c.fill(uploader);
        uploader.send();
        ASSERT_TRUE(waitFor([&] { return finished(uploader); }, 20000));
        EXPECT_EQ(uploader.uploadState(), c.state);
        EXPECT_EQ(uploader.status(), c.status);
        if (c.status == -1) {
            EXPECT_EQ(uploader.errorString(), QStringLiteral("Failed to validate POST fields"));
        }
        // With 4 requests before, a rejected form must leave 4 and a posted one must give 5.
        EXPECT_EQ(server->requests().size(), before + (c.posted ? 1 : 0));
    }
    const QList<QJsonObject> requests = server->requests();
    ASSERT_GE(requests.size(), 2);
    // The two middle rows posted nothing, so the second to last request is the form without fields
    // and the last one is "one value".
    const QJsonObject empty = requests[requests.size() - 2];
    EXPECT_EQ(empty.value("content_length").toInt(), 0);
    EXPECT_EQ(empty.value("body").toInt(), 0);
    const QJsonObject value = ReportServer::field(requests.last(), "Subject");
    EXPECT_EQ(value.value("value").toString(), QStringLiteral("Frage \u00fc"));
    // The non-ASCII letter travels as raw 8-bit text; plain values are not Base64-encoded.
    EXPECT_EQ(value.value("encoding").toString(), QStringLiteral("8bit"));
    EXPECT_EQ(requests.last().value("path").toString(), QStringLiteral("/s/sendreport.php"));
}

// A field destroyed after it was added is in neither the hash nor the body.
TEST_F(UploaderTest, DestroyedFieldIsSkipped)
{
    HttpUploader uploader;
    uploader.open(server->url());
    // Created on the heap so that the test can destroy it between adding and sending.
    auto *gone = new HttpPostFieldValue;
    gone->setName(QStringLiteral("gone"));
    gone->setValue(QStringLiteral("x"));
    uploader.addExternalField(gone);
    uploader.addField(QStringLiteral("kept"), QStringLiteral("y"));
    delete gone;
    uploader.send();
    // Read only after send(), which builds the body, and kept for comparison with the second
    // uploader.
    const QByteArray boundary = uploader.boundary();
    ASSERT_TRUE(waitFor([&] { return finished(uploader); }, 20000));
    EXPECT_EQ(uploader.status(), 200);
    const QJsonArray fields = server->requests().last().value("fields").toArray();
    ASSERT_EQ(fields.size(), 1);
    EXPECT_EQ(fields[0].toObject().value("name").toString(), QStringLiteral("kept"));

    HttpUploader same;
    same.open(server->url());
    same.addField(QStringLiteral("kept"), QStringLiteral("other value"));
    same.send();
    // The two forms differ in the value of "kept" and in the destroyed field. Equal boundaries
    // show that neither of them enters the hash.
    EXPECT_EQ(same.boundary(), boundary);
    // Lets the request finish before its uploader is destroyed, so it cannot turn up late in the
    // shared server's list.
    ASSERT_TRUE(waitFor([&] { return finished(same); }, 20000));
}

// A large file is streamed, Base64-encoded as its part header says; the
// server decodes it byte for byte.
TEST_F(UploaderTest, LargeFileArrivesIntact)
{
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    // The 20971527 bytes start out undefined, so the loop below has to write each one. The odd
    // length keeps the end off any power-of-two block edge.
    QByteArray content(20 * 1024 * 1024 + 7, Qt::Uninitialized);
    quint32 seed = 12345;
    for (char &c : content) {
        // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same content on each
        // run. The top byte is used because the low bits of such a generator repeat after short
        // periods.
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 24);
    }
    {
        // The inner scope closes the file, so buffered bytes are on disk before the uploader reads
        // it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(content), content.size());
    }
    HttpUploader uploader;
    uploader.open(server->url());
    uploader.addField(QStringLiteral("note"), QStringLiteral("big one"));
    uploader.addFile(QStringLiteral("dump"), path, QStringLiteral("application/x-test"));
    // Placed after the large file so that a wrong end of the streamed part would damage this one.
    // It passes no content type, which exercises the default checked below.
    uploader.addFile(QStringLiteral("small"), QStringLiteral("small.txt"), QByteArray("tiny"));
    uploader.send();
    ASSERT_TRUE(waitFor([&] { return finished(uploader); }, 120000));
    EXPECT_EQ(uploader.status(), 200) << uploader.errorString().toStdString();
    EXPECT_DOUBLE_EQ(uploader.progress(), 1.0);
    const QJsonObject request = server->requests().last();
    const QJsonObject dump = ReportServer::field(request, "dump");
    EXPECT_EQ(dump.value("filename").toString(), QStringLiteral("big.bin"));
    EXPECT_EQ(dump.value("encoding").toString(), QStringLiteral("base64"));
    EXPECT_EQ(dump.value("type").toString(), QStringLiteral("application/x-test"));
    // This is the decoded size; the Base64 text on the wire is a third longer.
    EXPECT_EQ(dump.value("size").toInt(), content.size());
    EXPECT_EQ(dump.value("sha256").toString(),
              QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
    const QJsonObject small = ReportServer::field(request, "small");
    EXPECT_EQ(small.value("type").toString(), QStringLiteral("application/octet-stream"));
    EXPECT_EQ(small.value("sha256").toString(),
              QString::fromLatin1(QCryptographicHash::hash("tiny", QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(ReportServer::field(request, "note").value("value").toString(), QStringLiteral("big one"));
}

// The exact bytes of a small form, read across chunk boundaries.
TEST(UploaderDevice, BodyLayout)
{
    HttpUploader uploader;
    uploader.addField(QStringLiteral("a"), QStringLiteral("1"));
    uploader.addFile(QStringLiteral("f"), QStringLiteral("/tmp/n.txt"), QByteArray("hi"));
    // The body is built by send(); an unopened uploader builds it through a device of its own.
    QList<QPointer<kovra::HttpPostField>> fields;
    // Children are listed in the order they were added, so the parts come out as "a" and then "f".
    for (QObject *child : uploader.children())
        if (auto *f = qobject_cast<kovra::HttpPostField *>(child))
            fields << f;
    HttpUploaderDevice device(&uploader);
    ASSERT_TRUE(device.buildBody(fields, "B"));
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    // The boundary is 27 dashes plus the given hash. Each delimiter line puts two more in front,
    // so 29 dashes precede the "B" in the body.
    const QByteArray d = QByteArray(27, '-') + "B";
    // The directory of "/tmp/n.txt" is dropped from the filename, and the two bytes "hi" become
    // "aGk=", four characters with one of padding.
    const QByteArray expected = "--" + d + "\r\nContent-Disposition: form-data; name=\"a\"\r\n"
                                "Content-Transfer-Encoding: 8bit\r\n\r\n1"
                                "\r\n--" + d + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"n.txt\"\r\n"
                                "Content-Transfer-Encoding: base64\r\nContent-Type: application/octet-stream\r\n\r\naGk="
                                "\r\n--" + d + "--\r\n";
    EXPECT_EQ(device.contentType(), "multipart/form-data; boundary=" + d);
    EXPECT_EQ(device.size(), expected.size());
    EXPECT_EQ(device.readAll(), expected);
    // Reading everything must not prevent going back. Bytes 10 to 209 start inside the first
    // delimiter and end in the headers of the second part.
    ASSERT_TRUE(device.seek(10));
    EXPECT_EQ(device.read(200), expected.mid(10, 200));
    // The position just past the last byte is refused, unlike in a plain file.
    EXPECT_FALSE(device.seek(expected.size()));
}

// Only an HTTPS endpoint and a 2xx answer count as sent; failures keep
// their reason, and secrets in the answer's headers stay out of the log.
TEST_F(UploaderTest, FailuresAreReported)
{
    ReportServer failing;
    ASSERT_TRUE(failing.start(QStringLiteral("500")));
    ReportServer reset;
    ASSERT_TRUE(reset.start(QStringLiteral("reset")));
    ReportServer stall;
    ASSERT_TRUE(stall.start(QStringLiteral("stall")));
    struct Case
    {
        const char *name;
        QUrl url;
        HttpUploader::State state;
        int status;
    };
    // The status tells the failures apart: -1 when nothing was sent, 500 when the server answered,
    // 0 when the connection gave no HTTP status.
    const Case cases[] = {
        {"plain http", server->url(QStringLiteral("http")), HttpUploader::Done, -1},
        {"answer 500", failing.url(), HttpUploader::SentFailed, 500},
        {"connection reset", reset.url(), HttpUploader::SentFailed, 0},
        {"stalled server", stall.url(), HttpUploader::SentFailed, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = server->requests().size();
        g_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureMessages);
        HttpUploader uploader;
        // Ends the stalled case after 1.5 seconds, well inside the 20 seconds waited below.
        uploader.setTransferTimeout(1500);
        uploader.open(c.url);
        uploader.addField(QStringLiteral("User_Message"), QStringLiteral("hello"));
        uploader.send();
        const bool done = waitFor([&] { return finished(uploader); }, 20000);
        // The handler is process-wide, so it is restored before the assertion: a failing ASSERT
        // returns from the test and would leave the capture installed.
        qInstallMessageHandler(previous);
        ASSERT_TRUE(done);
        EXPECT_EQ(uploader.uploadState(), c.state);
        EXPECT_EQ(uploader.status(), c.status);
        EXPECT_FALSE(uploader.succeeded());
        EXPECT_FALSE(uploader.errorString().isEmpty());
        EXPECT_EQ(server->requests().size(), before);
        EXPECT_FALSE(g_messages.join('\n').contains(QStringLiteral("very-secret"))) << g_messages.join('\n').toStdString();
        if (c.status == 500) {
            // Shows that the answer's headers were logged at all; without it, the missing secret
            // could simply mean an empty log.
            EXPECT_TRUE(g_messages.join('\n').contains(QStringLiteral("Set-Cookie : <blanked>")))
                << g_messages.join('\n').toStdString();
        }
    }
}

// An abort ends the request in Done; the uploader can be cleared and reused.
TEST_F(UploaderTest, AbortAndClear)
{
    ReportServer stall;
    ASSERT_TRUE(stall.start(QStringLiteral("stall")));
    HttpUploader uploader;
    uploader.open(stall.url());
    uploader.addField(QStringLiteral("x"), QStringLiteral("y"));
    uploader.send();
    ASSERT_EQ(uploader.uploadState(), HttpUploader::Loading);
    // Waits until the server has the request, so that abort() hits one in flight and not one still
    // connecting.
    ASSERT_TRUE(waitFor([&] { return !stall.requests().isEmpty(); }, 20000));
    uploader.abort();
    ASSERT_TRUE(waitFor([&] { return uploader.uploadState() == HttpUploader::Done; }, 10000));
    EXPECT_EQ(uploader.status(), 0);
    EXPECT_FALSE(uploader.succeeded());

    uploader.open(server->url()); // refused in Done: only logged
    EXPECT_EQ(uploader.uploadState(), HttpUploader::Done);
    uploader.clear();
    EXPECT_EQ(uploader.uploadState(), HttpUploader::Unsent);
    EXPECT_TRUE(uploader.url().isEmpty());
    uploader.open(server->url());
    uploader.addField(QStringLiteral("again"), QStringLiteral("1"));
    uploader.send();
    ASSERT_TRUE(waitFor([&] { return finished(uploader); }, 20000));
    EXPECT_EQ(uploader.status(), 200);
    const QJsonArray fields = server->requests().last().value("fields").toArray();
    // One field only: clear() also dropped "x" from the aborted form.
    ASSERT_EQ(fields.size(), 1);
    EXPECT_EQ(fields[0].toObject().value("name").toString(), QStringLiteral("again"));
}

// One file as the whole body; a file that cannot be opened ends at once.
TEST_F(UploaderTest, SendFile)
{
    const QString path = dir.filePath(QStringLiteral("raw.bin"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, 'r'));
    }
    HttpUploader uploader;
    uploader.open(server->url());
    uploader.sendFile(path);
    ASSERT_TRUE(waitFor([&] { return finished(uploader); }, 20000));
    EXPECT_EQ(uploader.status(), 200);
    EXPECT_EQ(uploader.responseText(), QStringLiteral("thanks"));
    // The body has exactly the file's size, so no multipart framing or Base64 growth was added.
    EXPECT_EQ(server->requests().last().value("body").toInt(), 3000);

    const int before = server->requests().size();
    HttpUploader missing;
    missing.open(server->url());
    missing.sendFile(dir.filePath(QStringLiteral("none.bin")));
    // Checked without waiting, because the failure must already be set when sendFile() returns.
    EXPECT_EQ(missing.uploadState(), HttpUploader::Done);
    EXPECT_EQ(missing.status(), -1);
    EXPECT_FALSE(missing.errorString().isEmpty());
    EXPECT_EQ(server->requests().size(), before);
}
