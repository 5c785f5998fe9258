// The sketch editor window with QTest: the modified mark, saving in place
// or under a new name, the new-sketch template and the UI view's mapping of
// the pointer onto the scene window.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QQuickWindow>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <gtest/gtest.h>

#include "qml/qmleditorsource2.h"
#include "qml/qmleditorwindow.h"
#include "qml/qmlinstance.h"
#include "qml/qmlrenderthread.h"
#include "core/workcontext.h"

namespace {

// The editor's own context: with a main window, so that scene sources get
// the render thread and a scene window.
WorkContext &editorContext()
{
    // The lambda runs once, on the first call. Its context and main window are never deleted, so
    // no source in these tests can outlive them.
    static auto *context = [] {
        // The render thread sets the web engine's settings; as root its
        // browser process runs only without the sandbox.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // The lookup hands back the fallback it is given, so no test depends on settings stored on
        // the machine.
        auto *c = new WorkContext([](const QString &, const QVariant &fallback) { return fallback; });
        c->setMainWindow(new QWidget);
        c->doResumeGUI();
        return c;
    }();
    return *context;
}

// Returns the path so that a call can stand directly in a source's constructor. The file is closed
// when this function returns, so the text is on disk before a source reads it. An empty string
// means the file could not be opened.
QString writeScene(const QString &path, const QByteArray &text = "import QtQuick 2.9\nItem { width: 800; height: 600 }\n")
{
    // QFile makes no folders, and a scene such as "QML-sketches/clock.qml" lies in one that a
    // fresh temporary folder lacks.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(text);
    return path;
}

// Rejects the next file dialog and tells its title.
QString rejectNextFileDialog(const std::function<void()> &open)
{
    QString title;
    QTimer poll;
    poll.setInterval(20);
    // The dialog's own event loop fires this while open() is still blocked. The captured locals
    // stay valid because the timer ends with this function.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QFileDialog *>(w); dialog && dialog->isVisible()) {
                // The title is read before the dialog is dismissed, and the timer stops so that
                // only one dialog is answered.
                title = dialog->windowTitle();
                dialog->reject();
                poll.stop();
            }
    });
    // Must start before open(), which returns only after the dialog closes. If no dialog comes up,
    // the title stays empty and the caller's comparison fails.
    poll.start();
    open();
    return title;
}

} // namespace

TEST(QmlEditorWindow, ModifiedMarkAndSavingInPlace)
{
    QTemporaryDir dir;
    const QString path = writeScene(dir.filePath(QStringLiteral("mine.qml")));
    // The source is declared before the window that points at it, so the window is destroyed
    // first.
    QMLEditorSource2 source(&editorContext(), path, QString());
    QMLEditorWindow window(&source);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("QML: mine"));
    EXPECT_EQ(window.tabs()->tabText(1), QStringLiteral("QML source code"));
    EXPECT_TRUE(window.textEditor()->toPlainText().contains(QStringLiteral("width: 800")));

    // Typed keys go in at the cursor. From the start of the text the note would become the first
    // line and the endsWith check below would fail.
    window.textEditor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(window.textEditor(), QStringLiteral("// note"));
    EXPECT_EQ(window.tabs()->tabText(1), QStringLiteral("QML source code (modified)"));
    window.save();
    EXPECT_EQ(window.tabs()->tabText(1), QStringLiteral("QML source code"));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Read back from disk, not from the editor. The file ends exactly with the typed text, so
    // saving adds no line break.
    EXPECT_TRUE(saved.readAll().endsWith("// note"));
}

TEST(QmlEditorWindow, BuiltInSketchesAreSavedUnderANewName)
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    // The source reduces "../QML-sketches/clock.qml" to a path relative to the working directory,
    // so that directory has to be the temporary one before the source is built.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString file = writeScene(dir.filePath(QStringLiteral("QML-sketches/clock.qml")));
    QMLEditorSource2 source(&editorContext(), QStringLiteral("../QML-sketches/clock.qml"), QString());
    EXPECT_FALSE(source.isLoadFailed());
    EXPECT_EQ(source.scenePath(), QStringLiteral("QML-sketches/clock.qml"));
    QMLEditorWindow window(&source);
    QFile before(file);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray original = before.readAll();
    window.textEditor()->setPlainText(QStringLiteral("Item {}"));
    // For a sketch under QML-sketches, save() asks for a name where the previous test's file was
    // written at once. Rejecting the dialog must leave the edited text unsaved.
    EXPECT_EQ(rejectNextFileDialog([&] { window.save(); }), QStringLiteral("Save QML sketch..."));
    QFile after(file);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), original);
    // The working directory belongs to the whole process. Later tests would otherwise start in a
    // folder that is removed with this test.
    QDir::setCurrent(previous);
}

TEST(QmlEditorWindow, TemplatePassesQmllint)
{
    const QString text = QMLEditorWindow::newSketchTemplate();
    EXPECT_EQ(text.count(QLatin1Char('\n')), 28);
    QTemporaryDir dir;
    const QString path = writeScene(dir.filePath(QStringLiteral("new.qml")), text.toUtf8());
    QProcess lint;
    lint.start(QStringLiteral("qmllint"), {path});
    // False when qmllint cannot be started or takes over 20 seconds. The exit code means something
    // only once the process has finished.
    ASSERT_TRUE(lint.waitForFinished(20000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString() << lint.readAllStandardOutput().toStdString();
}

namespace {

// Notes where each mouse press lands, in the coordinates of the window that receives it. Moves and
// releases are ignored, so one click gives one entry.
class PressRecorder : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::MouseButtonPress)
            presses << static_cast<QMouseEvent *>(e)->localPos();
        // False lets the event travel on to the scene window; true would swallow it.
        return false;
    }
    QList<QPointF> presses;
};

} // namespace

TEST(QmlEditorWindow, ViewClickLandsOnTheSceneWindow)
{
    QTemporaryDir dir;
    QMLEditorSource2 source(&editorContext(), writeScene(dir.filePath(QStringLiteral("ui.qml"))), QString());
    ASSERT_NE(source.instance(), nullptr);
    source.instance()->initGLContext();
    QQuickWindow *scene = source.instance()->quickWindow();
    ASSERT_NE(scene, nullptr);
    // The scene is twice the view's 400 x 300 in both directions, so a wrong scale or a missing
    // one shows in the recorded point.
    scene->setGeometry(0, 0, 800, 600);
    QWidget host;
    // Declared after its parent, so it is destroyed first and the parent never tries to delete an
    // object on the stack.
    QMLUIViewWidget view(&source, &host);
    view.resize(400, 300);
    // The view keeps the scene's proportions: 640 * 600 / 800 = 480.
    EXPECT_EQ(view.heightForWidth(640), 480);
    PressRecorder recorder;
    scene->installEventFilter(&recorder);
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    // Stops the test here if nothing arrived, since first() needs a non-empty list.
    ASSERT_EQ(recorder.presses.size(), 1);
    // View point (200, 150) times 800 / 400 and 600 / 300 gives (400, 300).
    EXPECT_EQ(recorder.presses.first(), QPointF(400, 300));
    scene->removeEventFilter(&recorder);
}

// A scene file that cannot be replaced keeps its text; the user is told.
TEST(QmlEditorWindow, FailedSaveKeepsTheOldFile)
{
    // A file whose folder takes no new files, even for the superuser.
    const QString path = QStringLiteral("/proc/version");
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray original = before.readAll();
    QMLEditorSource2 source(&editorContext(), path, QString());
    ASSERT_NE(source.instance(), nullptr);
    QString title, text;
    QTimer poll;
    poll.setInterval(20);
    // saveSceneText() blocks in the message box, so the box is read and accepted from a timer
    // started beforehand. Without a box both strings stay empty and the checks below fail.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            box->accept();
            poll.stop();
        }
    });
    poll.start();
    source.saveSceneText(QStringLiteral("Item {}"));
    EXPECT_EQ(title, QStringLiteral("Saving error"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("QML file saving is failed:"))) << text.toStdString();
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), original);
}

// An open "/*" colours its block to the end and the blocks after it until
// one holds "*/"; keywords, quotations and calls get their own formats.
TEST(QmlEditorWindow, HighlighterColoursCommentsAcrossBlocks)
{
    QTextDocument document;
    document.setPlainText(QStringLiteral("int a = f(\"x\");\nstart /* open\nstill inside\nend */ after\nvoid"));
    QMLSyntaxHighlighter highlighter(&document);
    // Colours the document at once; the pass the highlighter schedules for itself would need a
    // running event loop.
    highlighter.rehighlight();
    // The highlighter puts its formats in the block's layout, not in the document's text. A range
    // covers start up to, but not including, start + length. A position outside all ranges gets a
    // default format, which is not grey.
    const auto formatAt = [&](int blockNumber, int position) {
        const QTextBlock block = document.findBlockByNumber(blockNumber);
        for (const QTextLayout::FormatRange &r : block.layout()->formats())
            if (position >= r.start && position < r.start + r.length)
                return r.format;
        return QTextCharFormat();
    };
    EXPECT_EQ(formatAt(0, 0).fontWeight(), QFont::Bold);
    // In the first block, position 8 is the "f" of the call and position 10 the opening quotation
    // mark.
    EXPECT_EQ(formatAt(0, 8).foreground().color(), QColor(128, 128, 255));
    EXPECT_TRUE(formatAt(0, 8).fontItalic());
    EXPECT_EQ(formatAt(0, 10).foreground().color(), QColor(Qt::darkGreen));
    const QColor grey(Qt::gray);
    EXPECT_NE(formatAt(1, 0).foreground().color(), grey);
    EXPECT_EQ(formatAt(1, 6).foreground().color(), grey);
    EXPECT_EQ(formatAt(2, 3).foreground().color(), grey);
    EXPECT_EQ(formatAt(3, 4).foreground().color(), grey);
    EXPECT_NE(formatAt(3, 8).foreground().color(), grey);
    // The state tells the next block how this one ended: 1 inside an open comment, 0 outside. That
    // is how "still inside" turns grey without a marker of its own.
    EXPECT_EQ(document.findBlockByNumber(2).userState(), 1);
    EXPECT_EQ(document.findBlockByNumber(3).userState(), 0);
    EXPECT_EQ(formatAt(4, 0).fontWeight(), QFont::Bold);
}
