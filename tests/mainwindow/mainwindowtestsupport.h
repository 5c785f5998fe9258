#pragma once
#include "support/xdisplay.h"
#include <QAction>
#include <QApplication>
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

class Area;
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

// A Kinect depth mask on the output side of `slice`, stretched over it:
// the picture where the sensor is nearer than half its range, 1 - 0.75 of
// it where it is farther.
void addDepthMask(Area *slice);

// Loads a project file into a project of its own and hands it to `inspect`;
// false when it does not load.
bool readProject(const QString &path, const std::function<void(Project *)> &inspect);

// The output corners of every slice of a project file, in element order;
// false when it does not load.
bool readSliceCorners(const QString &path, QList<QPolygonF> *corners);

// Runs xdotool with these arguments against an X display.
bool runXdotool(const QString &display, const QStringList &args);

// Answers the running editor's "File not found" with the keyboard: "Select
// folder", `folder` typed into the folder dialog, then OK. False when a
// window did not come or go.
bool chooseLostMediaFolder(const QString &display, const QString &folder);

// A project file of 1280 x 720 whose one slice covers the output and shows
// a new colour source with the given id.
bool writeColourProject(const QString &path, const QString &sourceId);

// The X screen as xwd dumps it (the test's display when empty); null when
// xwd failed.
QImage xwdScreen(const QString &display = QString());

// Whether a pixel is the plain green the test slices are drawn in.
inline bool isSliceGreen(QRgb c)
{
    return qGreen(c) > 150 && qRed(c) < 90 && qBlue(c) < 90;
}

// The box of the slice-green pixels of a screen; null when they span no
// more than 40 pixels across.
QRect greenBox(const QImage &screen);

// A minimal OSC message without arguments.
QByteArray oscMessage(const QString &address);

// A UDP port that was free a moment ago.
quint16 freeUdpPort();

// Answers the modal boxes that come up, in order, each with the next button,
// and the file dialogs with the next path given (cancelled without one).
// What each said is kept.
class ModalAnswerer : public QObject
{
public:
    ModalAnswerer();
    void answerBox(QMessageBox::StandardButton button) { m_buttons << button; }
    void answerFile(const QString &path) { m_files << path; }
    QStringList texts;
    QStringList titles; // of the boxes, in order

private:
    void poll();
    QTimer m_timer;
    QList<QMessageBox::StandardButton> m_buttons;
    QStringList m_files;
};

// Runs `open` (or triggers `action`) and runs `steps` once inside the modal
// loop of the dialog of type Dialog it opens; false when none came.
template <class Dialog>
bool withModalDialog(const std::function<void()> &open, const std::function<void(Dialog *)> &steps)
{
    bool ran = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        if (!dialog || ran)
            return;
        ran = true;
        poll.stop();
        steps(dialog);
    });
    poll.start();
    open();
    return ran;
}

template <class Dialog>
bool withModalDialog(QAction *action, const std::function<void(Dialog *)> &steps)
{
    return withModalDialog<Dialog>(std::function<void()>([action] { action->trigger(); }), steps);
}

// An Xvfb server of its own (1920 x 1080 unless told), so that what it
// shows is only what its clients draw.
class PrivateXServer
{
public:
    bool start(const QSize &screen = QSize(1920, 1080));
    ~PrivateXServer();
    QString display() const { return QStringLiteral(":%1").arg(m_display); }
    // The whole screen as the server holds it; null when it cannot be read.
    QImage grab() const;

private:
    DisplayReservation m_reservation;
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
    QString netns;   // empty: this process's network namespace
    QProcessEnvironment environment; // set over the home's
    bool ownProcessGroup = false;    // started as the leader of a session and process group of its own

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
    // The editor's Kinect is libfreenect's replay of a recording made in the
    // home: `frames` depth frames 50 ms apart, near (1000 mm) on the sensor's
    // left half and far (3500 mm) on its right. False without the replay library.
    bool replayKinect(int frames);
};

// The running editor on a screen of its own, with the folders "old" and
// "moved/pictures" made in its home for a picture that moves between them.
struct MovedMediaRun
{
    PrivateXServer x;
    EditorProcess editor;
    QString home;
    bool prepare();
    QString path(const QString &relative) const;
};

} // namespace kovra::test
