#pragma once
#include <QColor>
#include <QImage>
#include <QList>
#include <QMessageBox>
#include <QProcess>
#include <QRectF>
#include <QStringList>
#include <QTimer>
#include <ostream>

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
bool writeImageProject(const QString &path, const QString &folder, const QList<ImageSlice> &slices);

// A project file of 1280 x 720 whose one slice covers the output and shows
// a new colour source with the given id.
bool writeColourProject(const QString &path, const QString &sourceId);

// The X screen as xwd dumps it; null when xwd failed.
QImage xwdScreen();

// A UDP port that was free a moment ago.
quint16 freeUdpPort();

// Answers the modal boxes and file dialogs that come up, in order: each box
// gets the next button, each file dialog the next file name. What each box
// said is kept.
class ModalAnswerer : public QObject
{
public:
    ModalAnswerer();
    void answerBox(QMessageBox::StandardButton button) { m_buttons << button; }
    void answerFile(const QString &path) { m_files << path; }
    QStringList texts;

private:
    void poll();
    QTimer m_timer;
    QList<QMessageBox::StandardButton> m_buttons;
    QStringList m_files;
};

// The real editor on the X display, with a home of its own.
struct EditorProcess
{
    ChildHome home;
    QProcess process;
    quint16 oscPort = 0;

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
