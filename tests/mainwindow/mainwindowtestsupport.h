#pragma once
#include <QColor>
#include <QImage>
#include <QList>
#include <QPolygonF>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QRectF>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QImage>
#include <functional>
#include <ostream>

class Project;

#include "childprocess.h"

// Readable failures.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '{' << list.join(QStringLiteral(" | ")).toStdString() << '}';
}

namespace kovra::test {

struct ImageSlice
{
    QRectF output; // unit coordinates, y up
    QColor colour;
};

// A project file of 1280 x 720 with one picture slice of one colour per
// entry; the pictures go to `folder`. False when it could not be saved.
// `prepare` may set properties before the save.
bool writeImageProject(const QString &path, const QString &folder, const QList<ImageSlice> &slices,
                       const std::function<void(Project *)> &prepare = {});

// The output corners of every slice of a project file, in element order;
// false when it does not load.
bool readSliceCorners(const QString &path, QList<QPolygonF> *corners);

// Runs xdotool with these arguments against an X display.
bool runXdotool(const QString &display, const QStringList &args);

// A project file of 1280 x 720 whose one slice covers the output and shows
// a new colour source with the given id.
bool writeColourProject(const QString &path, const QString &sourceId);

// The X screen as xwd dumps it (the test's display when empty); null when
// xwd failed.
QImage xwdScreen(const QString &display = QString());

// A UDP port that was free a moment ago.
quint16 freeUdpPort();

// Answers the modal boxes that come up, in order, each with the next button,
// and cancels file dialogs. What each said is kept.
class ModalAnswerer : public QObject
{
public:
    ModalAnswerer();
    void answerBox(QMessageBox::StandardButton button) { m_buttons << button; }
    QStringList texts;

private:
    void poll();
    QTimer m_timer;
    QList<QMessageBox::StandardButton> m_buttons;
};

// An Xvfb server of its own (1920 x 1080), so that what it shows is only
// what its clients draw.
class PrivateXServer
{
public:
    bool start();
    ~PrivateXServer();
    QString display() const { return QStringLiteral(":%1").arg(m_display); }
    // The whole screen as the server holds it; null when it cannot be read.
    QImage grab() const;

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    int m_display = -1;
};

// The real editor on the X display (or `display`), with a home of its own.
struct EditorProcess
{
    ChildHome home;
    QProcess process;
    quint16 oscPort = 0;
    QString display; // empty: the test's own

    EditorProcess();
    ~EditorProcess();
    // Stores a shell parameter ("AUTOLOAD", ...) as the editor keeps them.
    void setShellParameter(const QString &key, const QString &value);
    void start(const QStringList &args);
    QString log() const { return home.editorLog(); }
    bool waitForLog(const QString &text, int timeoutMs = 30000);
    // Ends it as a session end does; its exit code, or a negative number.
    int terminate();
    int waitForExit(int timeoutMs = 30000);
    bool sendOsc(const QString &address);
    // One argument of an OSC type tag ("f", "i") given as text.
    bool sendOscValue(const QString &address, const QString &type, const QString &value);
};

} // namespace kovra::test
