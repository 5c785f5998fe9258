#include "mainwindowtestsupport.h"

#include "geometry/area.h"
#include "project/project.h"
#include "render/workcontext.h"
#include "sources/areasource.h"
#include "sources/sourcesfactory.h"
#include "support/testutil.h"

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QPushButton>
#include <QSettings>
#include <QUdpSocket>
#include <memory>

namespace kovra::test {

bool writeImageProject(const QString &path, const QString &folder, const QList<ImageSlice> &slices)
{
    WorkContext wc([](const QString &, const QVariant &fallback) { return fallback; });
    auto factory = std::make_unique<SourcesFactory>(&wc);
    wc.setSourcesFactory(factory.get());
    auto project = std::make_unique<Project>(&wc, QString());
    wc.setProject(project.get());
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
        slice->setOutputCorners(r.bottomLeft(), r.bottomRight(), r.topRight(), r.topLeft());
        slice->setSource(factory->createAndLoad(AreaSource::TypeImage, file, QString()));
        areas << slice;
    }
    project->addPrimitives(areas);
    const bool saved = project->saveToFile(path, false);
    project.reset();
    wc.setProject(nullptr);
    factory.reset();
    wc.setSourcesFactory(nullptr);
    return saved;
}

bool readSliceCorners(const QString &path, QList<QPolygonF> *corners)
{
    WorkContext wc([](const QString &, const QVariant &fallback) { return fallback; });
    auto factory = std::make_unique<SourcesFactory>(&wc);
    wc.setSourcesFactory(factory.get());
    auto project = std::make_unique<Project>(&wc, QString());
    wc.setProject(project.get());
    project->setBackupRestoreDisabled(true);
    const bool loaded = project->load(path, false);
    if (loaded)
        for (MapPrimitive *p : project->primitives(false))
            corners->append(p->outputCorners());
    project.reset();
    wc.setProject(nullptr);
    factory.reset();
    wc.setSourcesFactory(nullptr);
    return loaded;
}

quint16 freeUdpPort()
{
    QUdpSocket probe;
    if (!probe.bind(QHostAddress(QHostAddress::AnyIPv4), 0))
        return 0;
    return probe.localPort();
}

ModalAnswerer::ModalAnswerer()
{
    m_timer.setInterval(20);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
    m_timer.start();
}

void ModalAnswerer::poll()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            texts << box->text();
            if (m_buttons.isEmpty()) {
                box->reject();
            } else if (QAbstractButton *b = box->button(m_buttons.takeFirst())) {
                b->click();
            }
            return;
        }
        if (auto *dialog = qobject_cast<QFileDialog *>(w)) {
            texts << QStringLiteral("file dialog: ") + dialog->windowTitle();
            if (m_files.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(m_files.takeFirst());
                QMetaObject::invokeMethod(dialog, "accept");
            }
            return;
        }
    }
}

EditorProcess::EditorProcess()
{
    oscPort = freeUdpPort();
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    settings.setValue("OSCINPUTPORT", oscPort);
}

EditorProcess::~EditorProcess()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10000);
    }
}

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
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home.dir.path());
    process.start(QStringLiteral(KOVRA_BIN_DIR "/Kovra2Dravo"), args);
    process.waitForStarted(10000);
}

bool EditorProcess::waitForLog(const QString &text, int timeoutMs)
{
    return waitFor([&] { return log().contains(text) || process.state() == QProcess::NotRunning; }, timeoutMs)
           && log().contains(text);
}

int EditorProcess::terminate()
{
    if (process.state() != QProcess::NotRunning)
        process.terminate();
    return waitForExit();
}

int EditorProcess::waitForExit(int timeoutMs)
{
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(10000);
        return -101;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -102;
}

bool EditorProcess::sendOsc(const QString &address)
{
    return QProcess::execute(QStringLiteral("oscsend"),
                             {QStringLiteral("127.0.0.1"), QString::number(oscPort), address}) == 0;
}

PrivateXServer::PrivateXServer()
{
    // A display number nobody holds; the lock file tells.
    for (int n = 300 + int(QCoreApplication::applicationPid() % 400); n < 1000; ++n) {
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        const QString display = QStringLiteral(":%1").arg(n);
        m_server.start(QStringLiteral("Xvfb"), {display, "-screen", "0", "1280x800x24", "+extension", "GLX",
                                                 "+render", "-noreset", "-nolisten", "tcp"});
        if (!m_server.waitForStarted(10000))
            return;
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        if (waitFor([&] { return QFile::exists(socket) || m_server.state() == QProcess::NotRunning; }, 10000) &&
            m_server.state() == QProcess::Running) {
            m_display = display;
            return;
        }
        m_server.waitForFinished(5000);
    }
}

PrivateXServer::~PrivateXServer()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
}

namespace {

quint32 bigEndian32(const uchar *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

int shiftOf(quint32 mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

QImage PrivateXServer::grab() const
{
    QProcess xwd;
    xwd.start(QStringLiteral("xwd"), {"-root", "-silent", "-display", m_display});
    if (!xwd.waitForFinished(20000) || xwd.exitCode() != 0) {
        qWarning() << "xwd failed:" << xwd.errorString() << xwd.readAllStandardError();
        return QImage();
    }
    const QByteArray bytes = xwd.readAllStandardOutput();
    const auto *d = reinterpret_cast<const uchar *>(bytes.constData());
    if (bytes.size() < 100)
        return QImage();
    const auto field = [d](int i) { return bigEndian32(d + 4 * i); };
    const quint32 headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
    const quint32 bitsPerPixel = field(11), bytesPerLine = field(12);
    const quint32 red = field(14), green = field(15), blue = field(16), colours = field(19);
    const qint64 offset = qint64(headerSize) + qint64(colours) * 12;
    const quint32 bytesPerPixel = bitsPerPixel / 8;
    if ((bytesPerPixel != 3 && bytesPerPixel != 4) || bytesPerLine < bytesPerPixel * width ||
        offset + qint64(bytesPerLine) * height > bytes.size())
        return QImage();
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (quint32 y = 0; y < height; ++y) {
        const uchar *row = d + offset + qint64(y) * bytesPerLine;
        for (quint32 x = 0; x < width; ++x) {
            const uchar *p = row + bytesPerPixel * x;
            quint32 v = 0;
            for (quint32 b = 0; b < bytesPerPixel; ++b)
                v |= quint32(p[byteOrder == 0 ? b : bytesPerPixel - 1 - b]) << (8 * b);
            image.setPixel(int(x), int(y),
                           qRgb(int((v & red) >> shiftOf(red)), int((v & green) >> shiftOf(green)),
                                int((v & blue) >> shiftOf(blue))));
        }
    }
    return image;
}

bool PrivateXServer::xdotool(const QStringList &args) const
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_display);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), args);
    const bool ran = tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (!ran)
        qWarning() << "xdotool" << args << "failed:" << tool.errorString() << tool.readAllStandardError();
    return ran;
}

} // namespace kovra::test
