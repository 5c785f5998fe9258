#include "mainwindowtestsupport.h"

#include "geometry/area.h"
#include "project/project.h"
#include "render/workcontext.h"
#include "sources/areasource.h"
#include "sources/sourcesfactory.h"
#include "support/testutil.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QSettings>
#include <QUdpSocket>
#include <memory>

namespace kovra::test {

bool writeImageProject(const QString &path, const QString &folder, const QList<ImageSlice> &slices,
                       const std::function<void(Project *)> &prepare)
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
    if (prepare)
        prepare(project.get());
    const bool saved = project->saveToFile(path, false);
    project.reset();
    wc.setProject(nullptr);
    factory.reset();
    wc.setSourcesFactory(nullptr);
    return saved;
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
            dialog->reject();
            return;
        }
    }
}

bool PrivateXServer::start()
{
    for (int n = 300 + int(QCoreApplication::applicationPid() % 200); n < 600; ++n) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) ||
            QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            continue;
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"),
                                                QStringLiteral("0"), QStringLiteral("1920x1080x24"),
                                                QStringLiteral("+extension"), QStringLiteral("GLX"),
                                                QStringLiteral("+render"), QStringLiteral("-noreset"),
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        // Another test may have taken the number a moment ago: the server
        // then ends and the next one is tried.
        if (waitFor([&] { return QFileInfo::exists(socket) || m_server.state() == QProcess::NotRunning; }, 10000)
            && m_server.state() == QProcess::Running) {
            m_display = n;
            return true;
        }
        m_server.kill();
        m_server.waitForFinished(2000);
    }
    return false;
}

PrivateXServer::~PrivateXServer()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(2000);
        }
    }
}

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
    // No sound server, never the host's: sound plays silently on its clock.
    env.insert("PULSE_SERVER", "unix:" + home.dir.filePath("no-sound-server"));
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

} // namespace kovra::test
