/*
 * Holds the tools that the window tests share. One group writes and reads project files through a
 * scratch project, apart from the window under test. Another answers modal boxes from a timer. The
 * rest run an X server and an editor as child processes, drive them with xdotool and OSC messages,
 * and read their screen back as an image. Most helpers report failure through their result, false
 * or a null image, and leave the verdict to the test.
 */
#include "mainwindowtestsupport.h"
#include "kinectreplay.h"
#include "platform/kinectruntime.h"
#include <climits>
#include <cstdio>

#include "geometry/area.h"
#include "geometry/kinectmask.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/areasource.h"
#include "sources/mixersource.h"
#include "sources/sourcesfactory.h"
#include "support/testutil.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QUdpSocket>
#include <QtEndian>
#include <memory>
#include "sources/colorgensource.h"
#include <QDebug>

namespace kovra::test {

namespace {

// A project of its own for writing or reading a file outside the window
// under test; it leaves its context in the order the sources need.
struct ScratchProject
{
    // The settings lookup hands back the fallback in every case, so stored settings cannot change
    // what a scratch project writes or reads.
    WorkContext wc{[](const QString &, const QVariant &fallback) { return fallback; }};
    std::unique_ptr<SourcesFactory> factory = std::make_unique<SourcesFactory>(&wc);
    std::unique_ptr<Project> project;

    ScratchProject()
    {
        // The editor keeps slices' sources in decks: projects it saved hold them.
        MixerSource::registerKinds();
        // The factory is in the context before the project is made, so the project can reach it
        // from its first moment.
        wc.setSourcesFactory(factory.get());
        project = std::make_unique<Project>(&wc, QString());
        wc.setProject(project.get());
    }
    ~ScratchProject()
    {
        // The project goes first, while the factory its sources came from still exists. Each
        // context pointer is cleared right after its object is gone.
        project.reset();
        wc.setProject(nullptr);
        factory.reset();
        wc.setSourcesFactory(nullptr);
    }
};

} // namespace

// Writes a project with one single-coloured picture per slice: slice 0 gets slice0.png in the
// folder, and so on. Returns false when a picture or the project cannot be saved.
bool writeImageProject(const QString &path, const QString &folder, const QList<ImageSlice> &slices,
                       const std::function<void(Project *)> &prepare)
{
    ScratchProject scratch;
    WorkContext &wc = scratch.wc;
    SourcesFactory *factory = scratch.factory.get();
    Project *project = scratch.project.get();
    project->setTargetSize(QSize(1280, 720));
    project->setShowInfo(false);
    QList<MapPrimitive *> areas;
    for (int i = 0; i < slices.size(); ++i) {
        QImage picture(64, 64, QImage::Format_ARGB32);
        picture.fill(slices[i].colour);
        const QString file = QDir(folder).filePath(QStringLiteral("slice%1.png").arg(i));
        if (!picture.save(file))
            return false;
        auto *slice = new Area(&wc, 4);
        const QRectF &r = slices[i].output;
        // For the rectangle (0, 0, 1, 1) the corners become (0, 1), (1, 1), (1, 0) and (0, 0), as
        // QRectF calls the edge with the larger y its bottom.
        slice->setOutputCorners(r.bottomLeft(), r.bottomRight(), r.topRight(), r.topLeft());
        slice->setSource(factory->createAndLoad(AreaSource::TypeImage, file, QString()));
        areas << slice;
    }
    project->addPrimitives(areas);
    // Runs after the slices are in and just before the save, so whatever it changes ends up in the
    // file.
    if (prepare)
        prepare(project);
    const bool saved = project->saveToFile(path, false);
    return saved;
}

// The mask is built on the slice's own work context and gets all its values before it is added.
void addDepthMask(Area *slice)
{
    auto *mask = new KinectMask(slice->workContext());
    mask->setInputSide(false);
    mask->setStretched(true);
    mask->maskMode()->setValue(int(KinectMask::DepthMask));
    mask->nearLevel()->setValue(0.0);
    mask->farLevel()->setValue(0.5);
    mask->opacity()->setValue(0.75);
    slice->addMask(mask);
}

// Loads the file into a scratch project and hands that to inspect, which is not called when the
// load fails. The project is gone on return, so inspect must copy what it wants to keep.
bool readProject(const QString &path, const std::function<void(Project *)> &inspect)
{
    ScratchProject scratch;
    Project *project = scratch.project.get();
    // Set before the load, matching the state of the main window's own project.
    project->setBackupRestoreDisabled(true);
    const bool loaded = project->load(path, false);
    if (loaded)
        inspect(project);
    return loaded;
}

// Appends one polygon per primitive without clearing the list first. A failed load leaves the list
// as it was.
bool readSliceCorners(const QString &path, QList<QPolygonF> *corners)
{
    return readProject(path, [corners](Project *project) {
        for (MapPrimitive *p : project->primitives(false))
            corners->append(p->outputCorners());
    });
}

// True only if the tool started, ended within 30 seconds and returned 0. A search without a match
// counts as false, and callers use that to find out that a window has gone.
bool runXdotool(const QString &display, const QStringList &args)
{
    QProcess tool;
    // DISPLAY is changed for the child alone; the test process keeps its own.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), args);
    const bool ran = tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (!ran)
        qWarning() << "xdotool" << args << "failed:" << tool.errorString() << tool.readAllStandardError();
    return ran;
}

// The X server has to run first, as its display name is known only then. The folders are made in
// the editor's private home, and the editor itself is not started here.
bool MovedMediaRun::prepare()
{
    if (!x.start())
        return false;
    editor.display = x.display();
    home = editor.home.dir.path();
    return QDir(home).mkpath(QStringLiteral("old")) && QDir(home).mkpath(QStringLiteral("moved/pictures"));
}

QString MovedMediaRun::path(const QString &relative) const
{
    return QDir(home).filePath(relative);
}

bool chooseLostMediaFolder(const QString &display, const QString &folder)
{
    // The window may not be open yet, so the search is repeated for up to 30 seconds. The callers
    // anchor the title with ^ and $ to avoid matching a longer one.
    const auto focus = [&](const QString &title) {
        return waitFor([&] {
            return runXdotool(display, {"search", "--onlyvisible", "--name", title, "windowfocus", "--sync"});
        }, 30000);
    };
    // The focus starts on the folder field: on to "Select folder".
    if (!focus(QStringLiteral("^File not found$")) || !runXdotool(display, {"key", "Tab", "space"}) ||
        !focus(QStringLiteral("^Target Directory$")) ||
        !runXdotool(display, {"type", "--delay", "20", folder}) || !runXdotool(display, {"key", "Return"}))
        return false;
    // Waits for the folder dialog to disappear, which shows as a search that fails. Keys sent
    // earlier could still land in that dialog.
    if (!waitFor([&] { return !runXdotool(display, {"search", "--onlyvisible", "--name", "^Target Directory$"}); },
                 20000))
        return false;
    // Back on "Select folder", which Return would press again: past the box to OK.
    return focus(QStringLiteral("^File not found$")) && runXdotool(display, {"key", "Tab", "Tab", "space"});
}

// Writes a project with a single colour-generator slice over the whole output, from (0, 0) to (1,
// 1). The caller chooses the source id, so it can be recognised later.
bool writeColourProject(const QString &path, const QString &sourceId)
{
    ScratchProject scratch;
    WorkContext &wc = scratch.wc;
    SourcesFactory *factory = scratch.factory.get();
    Project *project = scratch.project.get();
    project->setTargetSize(QSize(1280, 720));
    project->setShowInfo(false);
    auto *slice = new Area(&wc, 4);
    slice->setOutputCorners(QPointF(0, 0), QPointF(1, 0), QPointF(1, 1), QPointF(0, 1));
    slice->setSource(factory->createAndLoad(ColorGenSource::kSourceType, QStringLiteral("COLORGEN"), sourceId));
    project->addPrimitives({slice});
    const bool saved = project->saveToFile(path, false);
    return saved;
}

// Returns the smallest rectangle around all green pixels, whether or not they touch one another.
QRect greenBox(const QImage &screen)
{
    // Start values that any pixel replaces. With no green pixel, right - left is -1 - INT_MAX,
    // which still fits an int and fails the width test below.
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if (isSliceGreen(screen.pixel(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // A width difference of 40 or less counts as no slice: columns 10 to 50 give a null rectangle,
    // 10 to 51 give a box. The height is not tested.
    return right - left > 40 ? QRect(QPoint(left, top), QPoint(right, bottom)) : QRect();
}

// Takes the root window's picture with xwd and decodes the dump by hand. An empty display name
// leaves the choice to the DISPLAY variable, and a null image reports a failure.
QImage xwdScreen(const QString &display)
{
    QProcess xwd;
    QStringList args{QStringLiteral("-root"), QStringLiteral("-silent")};
    if (!display.isEmpty())
        args << QStringLiteral("-display") << display;
    xwd.start(QStringLiteral("xwd"), args);
    if (!xwd.waitForFinished(10000) || xwd.exitCode() != 0) {
        qWarning() << "xwd failed:" << xwd.exitCode() << xwd.readAllStandardError();
        return QImage();
    }
    const QByteArray dump = xwd.readAllStandardOutput();
    // The XWD header: big-endian 32-bit fields.
    auto field = [&dump](int i) -> quint32 {
        // A dump too short for the field reads as 0. A missing width then gives 0 bytes per pixel,
        // which is refused below.
        if (dump.size() < (i + 1) * 4)
            return 0;
        const auto *p = reinterpret_cast<const uchar *>(dump.constData()) + i * 4;
        return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
    };
    // The numbers are positions in the header, counted in 32-bit fields: field 4 starts at byte
    // 16.
    const quint32 headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
    const quint32 bitsPerPixel = field(11), bytesPerLine = field(12), colours = field(19);
    // The pixels follow the header and the colour table, whose entries take 12 bytes each. With a
    // 160-byte header and 256 colours they start at 3232. The sum is done in 64 bits so that large
    // values do not wrap.
    const qint64 start = qint64(headerSize) + qint64(colours) * 12;
    // Some servers report the depth as bits per pixel; the line length tells.
    const quint32 bytes = width ? bytesPerLine / width : 0;
    // Checks the pixel size and the whole length before any pixel is read, so the loops below stay
    // within the dump. Lines of 5120 bytes at width 1280 give 4 bytes per pixel. The whole-number
    // division ignores small padding: 4100 / 1366 is 3.
    if ((bytes != 3 && bytes != 4) || dump.size() < start + qint64(bytesPerLine) * height) {
        qWarning() << "xwd dump not read:" << bitsPerPixel << width << dump.size();
        return QImage();
    }
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (quint32 y = 0; y < height; ++y) {
        // Steps by the stored line length and not by width times bytes, because lines may be
        // padded.
        const auto *line = reinterpret_cast<const uchar *>(dump.constData() + start + qint64(bytesPerLine) * y);
        for (quint32 x = 0; x < width; ++x) {
            const uchar *p = line + x * bytes;
            // Order 0 puts the lowest byte first, so 33 22 11 00 reads as 0x112233. Otherwise the
            // colour sits in the last three bytes, and 00 11 22 33 gives the same value.
            const quint32 v = byteOrder == 0 ? (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | p[0]
                                             : (quint32(p[bytes - 3]) << 16) | (quint32(p[bytes - 2]) << 8) | p[bytes - 1];
            // The top byte is set to full, as RGB32 expects, whatever the dump had in it.
            image.setPixel(int(x), int(y), 0xFF000000u | (v & 0xFFFFFFu));
        }
    }
    return image;
}

bool EditorProcess::sendOscValue(const QString &address, const QString &type, const QString &value)
{
    const QStringList osc{QStringLiteral("127.0.0.1"), QString::number(oscPort), address, type, value};
    if (!netns.isEmpty())
        return QProcess::execute(QStringLiteral("ip"), QStringList{"netns", "exec", netns, "oscsend"} + osc) == 0;
    return QProcess::execute(QStringLiteral("oscsend"), osc) == 0;
}

// Must be called before start(), which copies this environment to the child. It returns false with
// the environment unchanged when the library is not there or the recording cannot be written.
bool EditorProcess::replayKinect(int frames)
{
    const QString &fakenect = kFakenectFolder;
    const QString recording = home.dir.filePath(QStringLiteral("recording"));
    if (!QFileInfo::exists(fakenect + "/libfreenect.so.0.5") || !writeKinectRecording(recording, frames))
        return false;
    const QString lib = qEnvironmentVariable("LD_LIBRARY_PATH");
    // The replay folder comes first in the search path, so its libfreenect is found before an
    // installed one. An existing path is kept behind it.
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), lib.isEmpty() ? fakenect : fakenect + ':' + lib);
    environment.insert(QStringLiteral("FAKENECT_PATH"), recording);
    return true;
}

// Binding to port 0 lets the system choose. The probe closes on return, so the number is free at
// that moment but not reserved. 0 means that no port was found.
quint16 freeUdpPort()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress(QHostAddress::AnyIPv4), 0))
        return 0;
    return probe.localPort();
}

// A modal box runs its own event loop, and this timer fires inside it. So a test blocked in such a
// box is still answered, about every 20 milliseconds.
ModalAnswerer::ModalAnswerer()
{
    m_timer.setInterval(20);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
    m_timer.start();
}

// Deals with at most one window per tick and records its text before answering, so texts follows
// the order in which the questions came.
void ModalAnswerer::poll()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            texts << box->text();
            titles << box->windowTitle();
            // Without a queued answer the box is rejected, which lets an unexpected question show
            // up in texts and not block the test.
            if (m_buttons.isEmpty()) {
                box->reject();
            } else if (QAbstractButton *b = box->button(m_buttons.takeFirst())) {
                b->click();
            }
            // Leaves the loop at once: the click may have closed or deleted other windows in the
            // list.
            return;
        }
        if (auto *dialog = qobject_cast<QFileDialog *>(w)) {
            texts << QStringLiteral("file dialog: ") + dialog->windowTitle();
            if (m_files.isEmpty()) {
                dialog->reject();
            } else {
                // Typed as a whole path: the dialog's file model may still be
                // loading the folder it shows.
                const QString path = m_files.takeFirst();
                // This is the name edit of Qt's own dialog. If it is not found, the path is set
                // through selectFile().
                if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    edit->setText(path);
                else
                    dialog->selectFile(path);
                // accept() is protected in QFileDialog, so it is called by name.
                QMetaObject::invokeMethod(dialog, "accept");
            }
            return;
        }
    }
}

// Starts Xvfb on the reserved number and waits until it reports ready. False means no reservation,
// no answer within 20 seconds, or a server that ended.
bool PrivateXServer::start(const QSize &screen)
{
    const QString size = QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height());
    if (m_reservation.number() < 0)
        return false;
    // The number comes back on the output once the server takes clients.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    // Errors go to a file, so the standard output carries nothing but the display number and the
    // destructor has something to show.
    m_server.setStandardErrorFile(m_dir.filePath(QStringLiteral("xvfb.log")));
    m_server.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(m_reservation.number()),
                                            QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), size, QStringLiteral("+extension"), QStringLiteral("GLX"),
                                            QStringLiteral("+render"), QStringLiteral("-noreset"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    // Ends as soon as the server dies too, so a failed start does not use up the whole wait. The
    // checks below tell the two outcomes apart.
    if (!waitFor([&] { return m_server.canReadLine() || m_server.state() == QProcess::NotRunning; }, 20000))
        return false;
    bool ok = false;
    const int number = m_server.readLine().trimmed().toInt(&ok);
    if (!ok || m_server.state() != QProcess::Running)
        return false;
    // Set only after a good start. The destructor relies on this to report a server that ended
    // early and to keep quiet about one that never came up.
    m_display = number;
    return true;
}

PrivateXServer::~PrivateXServer()
{
    // A server that ended before the test let it go shows why.
    if (m_display >= 0 && m_server.state() == QProcess::NotRunning) {
        QFile log(m_dir.filePath(QStringLiteral("xvfb.log")));
        std::fprintf(stderr, "The test's X server %s ended early (%s %d):\n%s\n", qPrintable(display()),
                     m_server.exitStatus() == QProcess::CrashExit ? "signal" : "exit", m_server.exitCode(), log.open(QIODevice::ReadOnly) ? log.readAll().right(4000).constData() : "");
    }
    if (m_server.state() != QProcess::NotRunning) {
        // Asks the server to end first and kills it after 5 seconds, so that it does not outlive
        // the test.
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(2000);
        }
    }
}

// A separate program takes the picture, because this process is tied to its own display. The
// result goes through a PNG in the server's folder, and a failed run gives a null image.
QImage PrivateXServer::grab() const
{
    const QString file = m_dir.filePath(QStringLiteral("screen.png"));
    QProcess grabber;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    grabber.setProcessEnvironment(env);
    grabber.start(QStringLiteral(KOVRA_BIN_DIR "/mainwindow_screen_grab"), {file});
    if (!grabber.waitForFinished(20000) || grabber.exitCode() != 0)
        return QImage();
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

// The port is written to the editor's settings file before the start, so the test knows where to
// send its messages.
EditorProcess::EditorProcess()
{
    oscPort = freeUdpPort();
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    settings.setValue("OSCINPUTPORT", oscPort);
}

// Waits after the kill so that the child is gone before its home folder is removed with the
// members.
EditorProcess::~EditorProcess()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10000);
    }
}

// Reads the stored map, changes one entry and writes it all back, so entries set earlier survive.
// Call it before start(), as it works on the settings file.
void EditorProcess::setShellParameter(const QString &key, const QString &value)
{
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    QMap<QString, QString> map;
    const QByteArray old = settings.value("parameters").toByteArray();
    if (!old.isEmpty()) {
        QDataStream in(old);
        in >> map;
    }
    map.insert(key, value);
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << map;
    settings.setValue("parameters", bytes);
}

void EditorProcess::start(const QStringList &args)
{
    QProcessEnvironment env = home.environment();
    // The canvas needs OpenGL, which the offscreen platform lacks.
    env.insert("QT_QPA_PLATFORM", "xcb");
    if (!display.isEmpty())
        env.insert("DISPLAY", display);
    // No sound server, never the host's: sound plays silently on its clock.
    env.insert("PULSE_SERVER", "unix:" + home.dir.filePath("no-sound-server"));
    // Added last, so a value set by the test replaces the defaults above, the display included.
    env.insert(environment);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home.dir.path());
    const QString editor = QStringLiteral(KOVRA_BIN_DIR "/Kovra2Dravo");
    // "ip netns exec" replaces itself with the editor: the process is the editor's.
    // "setsid" replaces itself too: the group's id is the editor's pid.
    QStringList command{editor};
    if (ownProcessGroup)
        command.prepend(QStringLiteral("setsid"));
    // Put in front of setsid, so with both options the command reads: ip netns exec, the
    // namespace, setsid, the editor, its arguments.
    if (!netns.isEmpty())
        command = QStringList{"ip", "netns", "exec", netns} + command;
    process.start(command.first(), command.mid(1) + args);
    process.waitForStarted(10000);
}

// Stops waiting when the text appears or the editor ends. The log is then read once more, so a
// text written just before the exit still counts.
bool EditorProcess::waitForLog(const QString &text, int timeoutMs)
{
    return waitFor([&] { return log().contains(text) || process.state() == QProcess::NotRunning; }, timeoutMs)
           && log().contains(text);
}

// Asks a running editor to end and returns its exit code. If it has already ended, the code of
// that earlier exit comes back.
int EditorProcess::terminate()
{
    if (process.state() != QProcess::NotRunning)
        process.terminate();
    return waitForExit();
}

// Returns the editor's own exit code, -101 if it had to be killed after the timeout, or -102 if it
// crashed or was ended by a signal.
int EditorProcess::waitForExit(int timeoutMs)
{
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(10000);
        return -101;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -102;
}

// Sends the bare address without arguments; sendOscValue() is the form with one typed value.
bool EditorProcess::sendOsc(const QString &address)
{
    const QStringList osc{QStringLiteral("127.0.0.1"), QString::number(oscPort), address};
    if (!netns.isEmpty())
        return QProcess::execute(QStringLiteral("ip"), QStringList{"netns", "exec", netns, "oscsend"} + osc) == 0;
    return QProcess::execute(QStringLiteral("oscsend"), osc) == 0;
}

// Builds an OSC message without arguments. The address gets at least one zero byte and is then
// filled to a multiple of 4: the 23 characters of "/kovra/canvas/mode/mask" take 24 bytes, the 24
// of "/kovra/canvas/mode/input" take 28.
QByteArray oscMessage(const QString &address)
{
    QByteArray bytes = address.toLatin1();
    bytes.append(char(0));
    while (bytes.size() % 4)
        bytes.append(char(0));
    // The empty type list, a comma padded to four bytes. The length is given because the literal
    // contains zeros.
    bytes.append(",\0\0\0", 4);
    return bytes;
}

} // namespace kovra::test
