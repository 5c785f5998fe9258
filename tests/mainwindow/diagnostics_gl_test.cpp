// The diagnostic windows reached through the real main window: the feedback
// form posting to a local HTTPS server, the performance settings, the
// performance charts, the technical information window, and the real
// editor's start-up report.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <functional>

#include "app/bugreportform.h"
#include "app/logging.h"
#include "app/perfsettingsform.h"
#include "app/startupvalues.h"
#include "mainwindowfixture.h"
#include "params/widgets/buttonwidget.h"
#include "render/performancevisualizerform.h"
#include "reportserver.h"
#include "support/keyinput.h"
#include "support/testutil.h"

namespace kovra::test {
namespace {

// Triggers `action` and runs `steps` inside the modal loop of the dialog it
// opens; the dialog is closed afterwards whatever the steps did.
template <class Dialog>
bool withModal(QAction *action, const std::function<void(Dialog *)> &steps)
{
    // Callers' steps capture their locals by reference and the tests read results straight after
    // this call, so the dialog has to be finished by the time it returns.
    return withModalDialog<Dialog>(action, [&](Dialog *dialog) {
        steps(dialog);
        // Steps that press Cancel or Escape have closed the dialog already. The feedback steps
        // leave it open, and its modal loop would keep the test waiting without this reject.
        if (dialog->isVisible())
            dialog->reject();
    });
}

// Looks up by object name and by type, so `QWidget` as `T` finds a control of any widget class. A
// missing child is a non-fatal failure and still returns null, which callers use at once, so the
// name must exist in the form.
template <class T>
T *child(QWidget *parent, const char *name)
{
    T *w = parent->findChild<T *>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Has to be the file that SettingsStore writes. With a wrong path the Cancel and Escape checks
// would still pass, since they expect nothing stored; only the checks for eight saved keys would
// notice.
QString settingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)
           + QStringLiteral("/TALVENIR/Kovra2Dravo.conf");
}

// Shared by the reading and the clearing helper. A key added here also changes the count of 8 that
// the two Save tests expect.
const char *const kPerfKeys[] = {"MSAA",     "BEZIERQ",  "MASKCACHE",               "GPUACCEL",
                                 "FORCE_MAX_GPU_POWER", "VTHREADS", "DONT_USE_NATIVE_DIALOGS", "FORCEFPS"};

// Reads the settings file by path, not through SettingsStore, so the tests see the key names as
// they are stored. Absent keys are left out of the map, which makes its size the number of keys
// written: 0 after Cancel, 8 after Save.
QVariantMap storedPerfKeys()
{
    QSettings file(settingsFile(), QSettings::IniFormat);
    QVariantMap map;
    for (const char *key : kPerfKeys)
        if (file.contains(QLatin1String(key)))
            map.insert(QLatin1String(key), file.value(QLatin1String(key)));
    return map;
}

// Run before `make()` so that the dialog opens with its own first values, and again at the end so
// that later tests do not inherit the saved ones.
void clearPerfKeys()
{
    for (const char *key : kPerfKeys)
        SettingsStore::instance()->remove(QLatin1String(key));
}

// The ASSERT leaves only this function, which must return void for it; the calling test goes on
// with the failure recorded. The file is closed on return, so its content is complete when it is
// hashed or zipped.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QString sha256(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // Lower-case hex, the same form as the digests the report server gives for the ZIP entries.
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

// Fills the form and presses Send; waits for the result text.
QString sendFromForm(BugReportForm *form, const QString &message)
{
    child<QLineEdit>(form, "lineEditName")->setText(QStringLiteral("Ana Test"));
    child<QLineEdit>(form, "lineEditEmail")->setText(QStringLiteral("ana@example.invalid"));
    child<QPlainTextEdit>(form, "plainTextEdit")->setPlainText(message);
    auto *send = child<QPushButton>(form, "pushButtonSend");
    EXPECT_TRUE(send->isEnabled());
    auto *result = child<QLabel>(form, "labelResult");
    // A text left from an earlier send would end the wait below at once and be taken for the new
    // answer.
    result->clear();
    QTest::mouseClick(send, Qt::LeftButton);
    // The outcome of the wait is not checked here: after 30 seconds without an answer the returned
    // text is empty, and the caller's comparison with the expected sentence fails.
    waitFor([&] { return !result->text().isEmpty(); }, 30000);
    return result->text();
}

} // namespace

// "Feedback..." posts the report to the HTTPS endpoint of the setting: five
// text fields and the data folder as a ZIP; success removes the crash dumps,
// a 500 answer and a plain http address keep them.
TEST_F(MainWindowTest, FeedbackReachesTheSupportServer)
{
    // Two servers with request lists of their own: this one accepts the report, the other answers
    // 500. The counts at the end tell which of them was reached.
    ReportServer server;
    ASSERT_TRUE(server.start());
    ReportServer failing;
    ASSERT_TRUE(failing.start(QStringLiteral("500")));
    make();

    const QDir data(BugReportForm::dataFolder());
    const QString log = data.filePath(QStringLiteral("kovra2_log.txt"));
    const QString dump = data.filePath(QStringLiteral("crash-1.dmp"));
    writeFile(log, "12:00:00.000 [Main] Info     started\n");
    writeFile(dump, QByteArray(4096, '\x7f'));
    // `QDir::Files` without `QDir::Hidden` skips dot files, so this name never enters
    // `expectedFiles`, and the comparison of the key lists fails if the ZIP holds it.
    writeFile(data.filePath(QStringLiteral(".hidden")), "not sent");

    SettingsStore::instance()->setValue(QStringLiteral("SUPPORT_REPORT_URL"), server.url().toString());
    QMap<QString, QString> expectedFiles;
    // Hashed before the dialog opens, because a successful send deletes the dump.
    for (const QString &name : data.entryList(QDir::Files))
        expectedFiles.insert(name, sha256(data.filePath(name)));
    bool sent = withModal<BugReportForm>(action("actionSend_report"), [&](BugReportForm *form) {
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Send a message to developers"));
        EXPECT_EQ(child<QComboBox>(form, "comboBoxSubject")->currentText(), QStringLiteral("Bug report"));
        EXPECT_FALSE(child<QCheckBox>(form, "checkBoxIncludeSysInfo")->isEnabled());
        EXPECT_TRUE(child<QCheckBox>(form, "checkBoxIncludeLogs")->isChecked());
        EXPECT_EQ(sendFromForm(form, QStringLiteral("It crashed.")),
                  QStringLiteral("Your message has been\nsuccessfully sent. Thank you."));
        // Success empties the message and greys out Send, so another click cannot post the same
        // report again. The failure cases below expect the opposite.
        EXPECT_TRUE(child<QPlainTextEdit>(form, "plainTextEdit")->toPlainText().isEmpty());
        EXPECT_FALSE(child<QPushButton>(form, "pushButtonSend")->isEnabled());
    });
    ASSERT_TRUE(sent);
    ASSERT_EQ(server.requests().size(), 1);
    const QJsonObject request = server.requests().first();
    EXPECT_EQ(ReportServer::field(request, "User_Name").value("value").toString(), QStringLiteral("Ana Test"));
    EXPECT_EQ(ReportServer::field(request, "User_Email").value("value").toString(),
              QStringLiteral("ana@example.invalid"));
    EXPECT_EQ(ReportServer::field(request, "User_Message").value("value").toString(), QStringLiteral("It crashed."));
    EXPECT_EQ(ReportServer::field(request, "Subject").value("value").toString(), QStringLiteral("Bug report"));
    const QString sysInfo = ReportServer::field(request, "User_SysInfo").value("value").toString();
    // The product line is matched to the letter, including the blank before the line break, so a
    // new version number has to be entered here too.
    EXPECT_TRUE(sysInfo.startsWith(QStringLiteral("Product: KOVRA 2 Dravo (64 bits) version 2.3.1.2849 \nOS: ")))
        << sysInfo.toStdString();
    // The GL version may be empty, but its line must be there, followed by a blank line. The dot
    // does not match a line break, so the CPU name, core count and memory must share one line.
    EXPECT_TRUE(sysInfo.contains(QRegularExpression(QStringLiteral("\nGL version: [^\n]*\n\nCPU: .* cores: \\d+ sysmem: \\d+ MB\n"))))
        << sysInfo.toStdString();
    EXPECT_TRUE(sysInfo.contains(QStringLiteral("\nVideo sub-system:\n")));
    const QJsonObject logs = ReportServer::field(request, "logs");
    EXPECT_EQ(logs.value("filename").toString(), QStringLiteral("log.z.report"));
    QMap<QString, QString> zipped;
    const QJsonObject entries = logs.value("zip").toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it)
        zipped.insert(it.key(), it.value().toString());
    // QMap keeps its keys sorted, so the order of the entries in the ZIP does not matter.
    EXPECT_EQ(zipped.keys(), expectedFiles.keys());
    // Content is compared only for the two files written above; other files in the data folder are
    // checked by name alone.
    for (const QString &name : {QStringLiteral("kovra2_log.txt"), QStringLiteral("crash-1.dmp")})
        EXPECT_EQ(zipped.value(name), expectedFiles.value(name)) << name.toStdString();
    EXPECT_FALSE(QFile::exists(dump));
    EXPECT_TRUE(QFile::exists(log));

    // A 500 answer and an http address: the failure text; message and dumps stay.
    writeFile(dump, "dump");
    // The second address is that of the accepting server with the scheme changed to http, so the
    // failure has to come from the scheme and not from the server's answer.
    for (const QUrl &url : {failing.url(), server.url(QStringLiteral("http"))}) {
        SCOPED_TRACE(url.toString().toStdString());
        SettingsStore::instance()->setValue(QStringLiteral("SUPPORT_REPORT_URL"), url.toString());
        sent = withModal<BugReportForm>(action("actionSend_report"), [&](BugReportForm *form) {
            EXPECT_EQ(sendFromForm(form, QStringLiteral("Again.")),
                      QStringLiteral("Your message send failed.\nTry again later."));
            EXPECT_EQ(child<QPlainTextEdit>(form, "plainTextEdit")->toPlainText(), QStringLiteral("Again."));
            EXPECT_TRUE(child<QPushButton>(form, "pushButtonSend")->isEnabled());
            EXPECT_TRUE(child<QPushButton>(form, "pushButtonClose")->isEnabled());
        });
        ASSERT_TRUE(sent);
        EXPECT_TRUE(QFile::exists(dump));
    }
    // The refused report arrived once and was not sent again. The accepting server still has only
    // the request of the first part, so nothing was posted to it over plain http.
    EXPECT_EQ(failing.requests().size(), 1);
    EXPECT_EQ(server.requests().size(), 1);
    // The failed sends left the dump in place, so the test removes it itself.
    QFile::remove(dump);
}

// "Performance...": first-opening values, Save writes all eight keys,
// Cancel and Escape write nothing.
TEST_F(MainWindowTest, PerformanceSettingsDialog)
{
    clearPerfKeys();
    make();
    // One thread fewer than the machine offers: 8 gives 7, and 1 gives 0, which leaves only "Auto"
    // to choose.
    const int maxThreads = qMax(0, QThread::idealThreadCount() - 1);
    for (const char *how : {"cancel", "escape"}) {
        SCOPED_TRACE(how);
        ASSERT_TRUE(withModal<PerfSettingsForm>(action("actionPerformance"), [&](PerfSettingsForm *form) {
            EXPECT_EQ(form->windowTitle(), QStringLiteral("Performance tuning"));
            EXPECT_EQ(child<QComboBox>(form, "aamsComboBox")->currentIndex(), 0);
            EXPECT_EQ(child<QComboBox>(form, "comboBoxBezier")->currentText(), QStringLiteral("32"));
            auto *threads = child<QSpinBox>(form, "spinBoxThreads");
            EXPECT_EQ(threads->value(), 0);
            // QSpinBox shows its special text, without the suffix, when the value is the minimum.
            // Other values carry " threads".
            EXPECT_EQ(threads->text(), QStringLiteral("Auto"));
            EXPECT_EQ(threads->maximum(), maxThreads);
            EXPECT_EQ(threads->suffix(), QStringLiteral(" threads"));
            EXPECT_TRUE(child<QCheckBox>(form, "gpuMaxPowerCheckBox")->isChecked());
            EXPECT_TRUE(child<QCheckBox>(form, "gpuVideoCodecCheckBox")->isChecked());
            EXPECT_FALSE(child<QCheckBox>(form, "forceFPSCheckBox")->isChecked());
            EXPECT_FALSE(child<QCheckBox>(form, "checkBoxMaskCache")->isChecked());
            EXPECT_FALSE(child<QCheckBox>(form, "checkBoxNoNativeDialogs")->isChecked());
            // An unsaved change for Cancel or Escape to drop. The second round finds the box
            // unticked again, which shows that the first round's tick was not kept.
            child<QCheckBox>(form, "checkBoxMaskCache")->setChecked(true);
            // Comparing the two char pointers directly would compare addresses, not the text.
            if (QByteArray(how) == "cancel")
                QTest::mouseClick(child<QPushButton>(form, "pushButtonCancel"), Qt::LeftButton);
            else
                QTest::keyClick(form, Qt::Key_Escape);
            // Checked inside the steps, before `withModal` can reject the dialog, so it is the
            // button or the key that closed it.
            EXPECT_FALSE(form->isVisible());
        }));
        EXPECT_TRUE(storedPerfKeys().isEmpty());
    }

    ASSERT_TRUE(withModal<PerfSettingsForm>(action("actionPerformance"), [&](PerfSettingsForm *form) {
        child<QComboBox>(form, "aamsComboBox")->setCurrentIndex(2);
        child<QComboBox>(form, "comboBoxBezier")->setCurrentText(QStringLiteral("16"));
        child<QSpinBox>(form, "spinBoxThreads")->setValue(maxThreads);
        child<QCheckBox>(form, "gpuMaxPowerCheckBox")->setChecked(false);
        child<QCheckBox>(form, "forceFPSCheckBox")->setChecked(true);
        child<QCheckBox>(form, "checkBoxMaskCache")->setChecked(true);
        QTest::mouseClick(child<QPushButton>(form, "pushButtonSave"), Qt::LeftButton);
    }));
    const QVariantMap saved = storedPerfKeys();
    // The video codec and native dialog boxes were not touched, yet their keys are expected too:
    // Save writes the whole set, not just the changes.
    ASSERT_EQ(saved.size(), 8);
    // The two combo boxes are stored differently: MSAA equals the index picked in the list,
    // BEZIERQ the number shown as its text.
    EXPECT_EQ(saved.value("MSAA").toInt(), 2);
    EXPECT_EQ(saved.value("BEZIERQ").toInt(), 16);
    EXPECT_EQ(saved.value("VTHREADS").toInt(), maxThreads);
    EXPECT_FALSE(saved.value("FORCE_MAX_GPU_POWER").toBool());
    EXPECT_TRUE(saved.value("GPUACCEL").toBool());
    EXPECT_TRUE(saved.value("FORCEFPS").toBool());
    EXPECT_TRUE(saved.value("MASKCACHE").toBool());
    EXPECT_FALSE(saved.value("DONT_USE_NATIVE_DIALOGS").toBool());
    // Save also sets the running program's thread count, with no restart in between.
    EXPECT_EQ(decoderThreadCount, maxThreads);

    // Reopened, the dialog shows what was saved.
    ASSERT_TRUE(withModal<PerfSettingsForm>(action("actionPerformance"), [&](PerfSettingsForm *form) {
        EXPECT_EQ(child<QComboBox>(form, "comboBoxBezier")->currentText(), QStringLiteral("16"));
        EXPECT_EQ(child<QComboBox>(form, "aamsComboBox")->currentIndex(), 2);
    }));
    clearPerfKeys();
}

// As the plug-in's agent six controls are greyed out; Save still writes all
// eight keys.
TEST_F(MainWindowTest, PerformanceSettingsInAgentMode)
{
    clearPerfKeys();
    make(QStringLiteral("DIAGAGENT"));
    ASSERT_TRUE(withModal<PerfSettingsForm>(action("actionPerformance"), [&](PerfSettingsForm *form) {
        for (const char *name : {"aamsComboBox", "checkBoxMaskCache", "gpuVideoCodecCheckBox", "gpuMaxPowerCheckBox",
                                 "spinBoxThreads", "forceFPSCheckBox"})
            EXPECT_FALSE(child<QWidget>(form, name)->isEnabled()) << name;
        EXPECT_TRUE(child<QWidget>(form, "comboBoxBezier")->isEnabled());
        EXPECT_TRUE(child<QWidget>(form, "checkBoxNoNativeDialogs")->isEnabled());
        // One changed value among untouched ones: below, this key must be true while BEZIERQ keeps
        // the 32 the dialog opens with.
        child<QCheckBox>(form, "checkBoxNoNativeDialogs")->setChecked(true);
        QTest::mouseClick(child<QPushButton>(form, "pushButtonSave"), Qt::LeftButton);
    }));
    const QVariantMap saved = storedPerfKeys();
    EXPECT_EQ(saved.size(), 8);
    EXPECT_TRUE(saved.value("DONT_USE_NATIVE_DIALOGS").toBool());
    EXPECT_EQ(saved.value("BEZIERQ").toInt(), 32);
    clearPerfKeys();
}

// Ctrl+Shift+P opens the performance charts; the FPS button opens the
// technical information window with the GPU part of the system information.
TEST_F(MainWindowTest, PerformanceChartsAndTechnicalInformation)
{
    make();
    window->show();
    // The charts window does not exist until it is first asked for.
    EXPECT_EQ(context->perfChartsWindow(), nullptr);
    typeKey(window, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    PerformanceVisualizerForm *charts = context->perfChartsWindow();
    ASSERT_NE(charts, nullptr);
    EXPECT_TRUE(waitFor([&] { return charts->isVisible(); }));
    EXPECT_EQ(charts->windowTitle(), QStringLiteral("Performance analyzer"));
    EXPECT_EQ(charts->timerList()->count(), 7);
    // Closing must only hide the window: the same pointer is compared and used again below.
    charts->close();
    // From a child of the main window, as the focused widget gets it.
    typeKey(window->form()->statusBar, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(context->perfChartsWindow(), charts); // made once, shown again
    EXPECT_TRUE(waitFor([&] { return charts->isVisible(); }));

    auto *fps = static_cast<ButtonWidget *>(context->frameRateButton());
    ASSERT_NE(fps, nullptr);
    QTest::mouseClick(fps, Qt::LeftButton);
    QLabel *info = context->techInfoWindow();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(waitFor([&] { return info->isVisible(); }));
    // Expects a machine on which no GPU information can be read.
    EXPECT_TRUE(info->text().contains(QStringLiteral("<br/>GPU information: N/A<br/>"))) << info->text().toStdString();
    info->close();
    charts->close();
}

// The real editor logs the system report at start; its CPU line agrees with
// /proc. Without the vendor runtime the GPU profile fails, said once.
TEST(EditorSystemReport, LoggedAtStart)
{
    EditorProcess editor;
    editor.start({QStringLiteral("--debug"), QStringLiteral("--disablerestore")});
    // The log is read once just below, so the OS and CPU lines must have been written by the time
    // this heading appears.
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("Video sub-system:"))) << editor.log().toStdString();
    const QString log = editor.log();
    const QRegularExpressionMatch cpu =
        QRegularExpression(QStringLiteral("CPU: (.*) cores: (\\d+) sysmem: (\\d+) MB\n")).match(log);
    ASSERT_TRUE(cpu.hasMatch()) << log.toStdString();
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("OS: [^\n]+, kernel "))));
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    ASSERT_TRUE(meminfo.open(QIODevice::ReadOnly));
    const QByteArray mem = meminfo.readAll();
    const QRegularExpressionMatch total = QRegularExpression(QStringLiteral("MemTotal:\\s+(\\d+) kB")).match(QString::fromLatin1(mem));
    ASSERT_TRUE(total.hasMatch());
    // The shift divides kB by 1024 and drops the remainder: 16333268 kB gives 15950 MB, so the
    // report has to round down as well.
    EXPECT_EQ(cpu.captured(3).toULongLong(), total.captured(1).toULongLong() >> 10);
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    ASSERT_TRUE(cpuinfo.open(QIODevice::ReadOnly));
    const QString procCpu = QString::fromLatin1(cpuinfo.readAll());
    // Counts the lines that begin with "processor", one for each logical CPU: four cores with two
    // threads each give 8. The line start in the pattern keeps the word from counting inside other
    // lines.
    EXPECT_EQ(cpu.captured(2).toInt(), procCpu.count(QRegularExpression(QStringLiteral("(^|\n)processor\\s*:"))));
    const QRegularExpressionMatch model = QRegularExpression(QStringLiteral("model name\\s*: ([^\n]*)")).match(procCpu);
    // Some architectures have no model name in /proc/cpuinfo; the name is then not compared.
    if (model.hasMatch())
        EXPECT_TRUE(isMachineCpuName(cpu.captured(1), model.captured(1))) << cpu.captured(0).toStdString();
    // Counting only once the main window is being created takes in the messages of the start-up
    // before it, so a repeated failure there would show as more than 1.
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("Creating main window...")));
    EXPECT_EQ(editor.log().count(QStringLiteral("Cannot NVidia API initialize.")), 1);
    EXPECT_EQ(editor.terminate(), 0);
}

} // namespace kovra::test
