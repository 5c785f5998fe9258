#include "ffgltestsupport.h"

#include "ffgl/scenecodec.h"
#include "geometry/area.h"
#include "geometry/meshstrips.h"
#include "geometry/vectormask.h"
#include "project/project.h"
#include "mainwindowtestsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

using namespace scene;

// The header starts zeroed, so fields a test doesn't set read as 0. Three empty arrays take the
// indices 0 to 2, so the first one added later gets 3.
SceneBuilder::SceneBuilder()
{
    header = QByteArray(kHeaderSize, '\0');
    put(header.data(), HeadSize, std::int32_t(kHeaderSize));
    for (int i = 0; i < 3; ++i)
        arrays << QByteArray();
}

// The returned index is what records store to refer to the array. Nothing here removes arrays, so
// it stays valid.
int SceneBuilder::addArray(const QByteArray &bytes)
{
    arrays << bytes;
    return arrays.size() - 1;
}

// Makes a record whose sizes and indices agree, with filler for the mesh. A grid of n cells has n
// + 1 points a side, so 4 cells need 25 vertices. The two outline arrays are empty but present, so
// their indices point at real blocks.
int SceneBuilder::addArea(int quality)
{
    Area a;
    a.record = QByteArray(kRecordSize, '\0');
    char *r = a.record.data();
    const int n = meshCells(quality);
    put(r, 0, std::int32_t(kRecordSize));
    put(r, RecPointsPerSide, std::int32_t(n + 1));
    put(r, RecQuality, std::int32_t(quality));
    const int bytes = kMeshVertexBytes * (n + 1) * (n + 1);
    put(r, RecVertexBytes, std::int32_t(bytes));
    put(r, RecVertexBuffer, std::int32_t(addArray(QByteArray(bytes, '\1'))));
    put(r, RecSmoothing, 1.0f);
    put(r, RecOutlineVertices, std::int32_t(addArray(QByteArray())));
    put(r, RecOutlineIndices, std::int32_t(addArray(QByteArray())));
    areas << a;
    return areas.size() - 1;
}

// The area must exist already. The picture gets one filler byte per pixel, and the result is the
// mask's place in this area's list, not an array index.
int SceneBuilder::addMask(int area, int width, int height, bool changed, bool inputSide)
{
    QByteArray m(kImageMaskSize, '\0');
    put(m.data(), MaskLength, std::uint32_t(kImageMaskSize));
    put(m.data(), MaskKind, std::int32_t(1));
    put(m.data(), MaskPicture, std::int32_t(addArray(QByteArray(width * height, '\x7f'))));
    put(m.data(), MaskWidth, std::int32_t(width));
    put(m.data(), MaskHeight, std::int32_t(height));
    put(m.data(), MaskChanged, std::int32_t(changed ? 1 : 0));
    put(m.data(), MaskFlags, std::uint32_t(inputSide ? 1 : 0));
    areas[area].masks << m;
    // The count has to follow the list, because build writes the masks straight after the record
    // with no count of their own.
    put(areas[area].record.data(), RecMaskCount, std::int32_t(areas[area].masks.size()));
    return areas[area].masks.size() - 1;
}

// The size goes into the header, which the whole message shares, so a second call with another
// size changes it for the earlier area too. The picture has four bytes per pixel.
void SceneBuilder::setPicture(int area, int width, int height)
{
    put(header.data(), HeadPictureWidth, std::int32_t(width));
    put(header.data(), HeadPictureHeight, std::int32_t(height));
    put(areas[area].record.data(), RecPicture, std::int32_t(addArray(QByteArray(width * height * 4, '\x40'))));
}

// Takes whole quads of four vertices and derives the triangle indices from the vertex count: two
// quads pass 8. A second call points the record at new arrays; the old ones stay in the message.
void SceneBuilder::setOutline(int area, const QByteArray &vertices)
{
    const QVector<quint32> triangles = meshstrips::quadTriangles(vertices.size() / scene::kMaskVertexBytes);
    const QByteArray indices(reinterpret_cast<const char *>(triangles.constData()), triangles.size() * 4);
    char *r = areas[area].record.data();
    put(r, RecOutlineVertices, std::int32_t(addArray(vertices)));
    put(r, RecOutlineVertexBytes, std::int32_t(vertices.size()));
    put(r, RecOutlineIndices, std::int32_t(addArray(indices)));
    put(r, RecOutlineIndexBytes, std::int32_t(indices.size()));
}

// The vertices are zero bytes, so the quads have no extent; this suits checks of sizes and uploads
// rather than of pixels.
void SceneBuilder::setOutputMask(int area, int quads) { setOutline(area, QByteArray(quads * 4 * scene::kMaskVertexBytes, '\0')); }

// Lays out the header, then each record followed by its own masks, then the arrays. The counts go
// into a copy of the header, so the builder can be extended and built again.
QByteArray SceneBuilder::build() const
{
    QByteArray h = header;
    put(h.data(), HeadAreaCount, std::int32_t(areas.size()));
    put(h.data(), HeadBlockCount, std::int32_t(arrays.size()));
    QByteArray out = h;
    for (const Area &a : areas) {
        out += a.record;
        for (const QByteArray &m : a.masks)
            out += m;
    }
    // Empty arrays get a block as well, so a block's position matches the index the records use.
    for (int i = 0; i < arrays.size(); ++i) {
        char head[kBlockHeaderSize];
        put(head, 0, std::int32_t(kBlockHeaderSize));
        put(head, 4, std::int32_t(i));
        put(head, 8, std::int32_t(arrays[i].size()));
        out.append(head, kBlockHeaderSize);
        out += arrays[i];
    }
    return out;
}

// Null data is accepted only for a resource of zero bytes. Each call hands out a new name, so
// resources can be told apart.
std::uint32_t RecordingUploader::create(const GLResourceDescriptor &d, const char *data)
{
    EXPECT_TRUE(data != nullptr || d.dataBytes() == 0);
    ops->append({'c', d});
    return nextName++;
}

void RecordingUploader::update(const GLResourceDescriptor &d, const char *) { ops->append({'u', d}); }

void RecordingUploader::destroy(const GLResourceDescriptor &d) { ops->append({'d', d}); }

// A kind of 0 counts operations of that letter whatever their kind.
int RecordingUploader::count(char what, int kind) const
{
    int n = 0;
    for (const Op &op : *ops)
        n += op.what == what && (kind == 0 || op.descriptor.kind == kind);
    return n;
}

QString pluginPath() { return QStringLiteral(KOVRA_BIN_DIR "/ffgl/Kovra2_x64.so"); }

FfglHost::FfglHost(ChildHome &home) : m_home(home) {}

// Asks the child to quit and kills it if it hasn't ended after ten seconds, so that it doesn't
// outlive the test.
FfglHost::~FfglHost()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.write("quit\n");
        if (!m_process.waitForFinished(10000))
            kill();
    }
}

void FfglHost::kill()
{
    m_process.kill();
    m_process.waitForFinished(10000);
}

// Returns true only if the first line the child prints is "ready". An empty plugin name means the
// built one.
bool FfglHost::start(const QString &plugin, const QString &path)
{
    QProcessEnvironment env = m_home.environment();
    // Put in front, so a program in this folder is found before one of the same name elsewhere.
    if (!path.isEmpty())
        env.insert(QStringLiteral("PATH"), path + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    // The editor it starts draws on the test's X display.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(m_home.dir.path());
    m_process.start(QStringLiteral(KOVRA_BIN_DIR "/kovra_ffgl_host"), {plugin.isEmpty() ? pluginPath() : plugin});
    if (!m_process.waitForStarted(10000))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        if (m_process.canReadLine())
            return m_process.readLine().trimmed() == "ready";
        // Gives up only when nothing came and the process has ended, so a last line written just
        // before the exit is still read.
        if (!m_process.waitForReadyRead(100) && m_process.state() == QProcess::NotRunning)
            break;
    }
    m_errors += m_process.readAllStandardError();
    return false;
}

// The steps build on each other, and the first that doesn't answer "0" ends the chain.
bool FfglHost::startWithInstance(const QString &key)
{
    return start() && ask(QStringLiteral("new")) == QLatin1String("0") &&
           ask(QStringLiteral("settext 0 1 ") + key) == QLatin1String("0") &&
           ask(QStringLiteral("frame 0")) == QLatin1String("0");
}

// "ok" gives an empty string and "ok 12" gives "12". Any other answer, or none within a minute,
// fails the test and gives a null string.
QString FfglHost::ask(const QString &command)
{
    m_process.write((command + QLatin1Char('\n')).toUtf8());
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
        if (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            if (line == QLatin1String("ok"))
                return QStringLiteral("");
            if (line.startsWith(QLatin1String("ok ")))
                return line.mid(3);
            ADD_FAILURE() << command.toStdString() << " -> " << line.toStdString();
            return QString();
        }
        m_errors += m_process.readAllStandardError();
        if (!m_process.waitForReadyRead(50) && m_process.state() == QProcess::NotRunning)
            break;
    }
    ADD_FAILURE() << command.toStdString() << ": no answer; " << errors().right(3000).toStdString();
    return QString();
}

QColor FfglHost::pixel(int x, int y)
{
    const QStringList v = ask(QStringLiteral("pixel %1 %2").arg(x).arg(y)).split(QLatin1Char(' '));
    // A failed command gives an empty text, which splits into one part, so it ends here as an
    // invalid colour.
    if (v.size() != 4)
        return QColor();
    return QColor(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt());
}

// The condition is checked only after a frame has been drawn. A frame that doesn't answer "0" ends
// the wait at once.
bool FfglHost::frameUntil(int n, const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (ask(QStringLiteral("frame %1").arg(n)) != QLatin1String("0"))
            return false;
        if (condition())
            return true;
        QThread::msleep(20);
    }
    return false;
}

// The text grows over the life of the host, so a later call returns the earlier output as well.
QString FfglHost::errors()
{
    // What the host wrote so far reaches QProcess through its pipe notifiers.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        m_errors += m_process.readAllStandardError();
        QThread::msleep(10);
    }
    return QString::fromLocal8Bit(m_errors);
}

// The words must match whole arguments that follow one another: "a b" is found in "x a b y" but
// not in "a x b". An empty list matches any process whose command line can be read.
QList<qint64> processesWith(const QStringList &words)
{
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(entry));
        // A process may end between the listing and this point; it is then passed over.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = f.readAll().split('\0');
        QFile status(QStringLiteral("/proc/%1/stat").arg(entry));
        if (status.open(QIODevice::ReadOnly) && status.readAll().contains(") Z "))
            continue; // a zombie has ended
        for (int i = 0; i + words.size() <= args.size(); ++i) {
            bool all = true;
            for (int k = 0; k < words.size() && all; ++k)
                all = QString::fromLocal8Bit(args[i + k]) == words[k];
            if (all) {
                found << pid;
                break;
            }
        }
    }
    return found;
}

// Checks the condition before the clock, so one that already holds succeeds even with no time
// allowed. Events are processed in between so that Qt objects in the test can move on.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

QString agentProjectPath(const ChildHome &home, const QString &key)
{
    return home.dataFolder(QStringLiteral("Kovra2Dravo")) + "/project_" + key;
}

// Writes the project where agentProjectPath points. Returns false if the folder can't be made or
// the writing fails.
bool writeAgentProject(const ChildHome &home, const QString &key, bool outputMask, const QPolygonF &corners,
                       const std::function<void(::Area *)> &further)
{
    const QString folder = home.dataFolder(QStringLiteral("Kovra2Dravo"));
    const auto prepare = [outputMask, corners, further](Project *project) {
        for (MapPrimitive *p : project->areas(false))
            if (auto *slice = dynamic_cast<::Area *>(p)) {
                // With any other number of points, such as an empty polygon, the corners stay as
                // they are.
                if (corners.size() == 4)
                    slice->setOutputCorners(corners[0], corners[1], corners[2], corners[3]);
                // Runs after the corners are set but before the mask is added, so the callback
                // doesn't see that mask.
                if (further)
                    further(slice);
                if (!outputMask)
                    continue;
                // The four points enclose the left half of the output over its full height.
                auto *mask = new VectorMask(slice, VectorMask::OutputMap);
                for (QPointF point : {QPointF(0, 0), QPointF(0.5, 0), QPointF(0.5, 1), QPointF(0, 1)})
                    mask->appendPoint(FigurePoint(point));
                slice->outputVectorMasks() << mask;
            }
    };
    return QDir().mkpath(folder) &&
           kovra::test::writeImageProject(agentProjectPath(home, key), folder,
                                          {{QRectF(0, 0, 0.5, 1), QColor(Qt::yellow)}}, prepare);
}
