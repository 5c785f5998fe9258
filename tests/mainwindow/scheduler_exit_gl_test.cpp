// Scheduler rules that end the editor, on the real main window: "System"
// "Restart" closes it and leaves the restart to a stand-in systemctl;
// "Application" "Quit" closes it without asking. One binary each: the
// window does not come back.
#include "mainwindowfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>

#include "../scheduler/schedulertestsupport.h"
#include "app/powerrequest.h"
#include "console/mediamanagerform.h"
#include "platform/powercommand.h"
#include "project/project.h"
#include "scheduler/consoleschedulers.h"
#include "scheduler/schedulerdevice.h"
#include "scheduler/taskrule.h"
#include "scheduler/tasktrigger.h"

using namespace kovra;
using namespace kovra::test;

namespace {

bool choose(QTableWidget *table, int column, const char *text)
{
    auto *combo = qobject_cast<QComboBox *>(table->cellWidget(0, column));
    const int at = combo ? combo->findText(QString::fromLatin1(text)) : -1;
    if (at < 0)
        return false;
    combo->setCurrentIndex(at);
    return true;
}

// A rule in Scheduler B made through its form: a one-time schedule two
// minutes ahead on the test's clock, acting on `target` with `action`.
TimeSchedule *oneTimeRule(MainWindow *window, FakeClock &clock, const char *target, const char *action)
{
    MediaManagerForm *console = window->mediaConsole();
    QWidget *tab = console->findChild<QWidget *>(QStringLiteral("tab_schedB"));
    auto *enable = tab->findChild<QCheckBox *>(QStringLiteral("checkBoxSchedulerEnable"));
    auto *add = tab->findChild<QPushButton *>(QStringLiteral("pushButtonAddTask"));
    auto *table = tab->findChild<QTableWidget *>(QStringLiteral("tableWidgetTasks"));
    EXPECT_TRUE(enable && add && table);
    if (!enable || !add || !table)
        return nullptr;
    enable->setChecked(true);
    add->click();
    EXPECT_TRUE(choose(table, SchedulerDevice::ColStart, "Once"));
    EXPECT_TRUE(choose(table, SchedulerDevice::ColTarget, target));
    EXPECT_TRUE(choose(table, SchedulerDevice::ColAction, action));
    auto *edit = qobject_cast<QDateTimeEdit *>(table->cellWidget(0, SchedulerDevice::ColStartEdit));
    EXPECT_NE(edit, nullptr);
    if (!edit)
        return nullptr;
    edit->setDateTime(clock.now().addSecs(120));
    SchedulerDevice *scheduler = window->schedulers()->schedulers().at(1);
    auto *schedule = qobject_cast<TimeSchedule *>(scheduler->rules().at(0)->startTrigger());
    EXPECT_NE(schedule, nullptr);
    if (schedule) {
        EXPECT_TRUE(schedule->nextTime() > clock.now());
        // Ticks often, so that the test's clock is seen soon.
        schedule->timer()->start(10);
    }
    return schedule;
}

} // namespace

#ifdef KOVRA_SCHEDULER_RESTART
TEST_F(MainWindowTest, SystemRestartClosesTheWindowAndRebootsThroughSystemctl)
{
    // The stand-in systemctl records its arguments.
    QTemporaryDir bin;
    const QString calls = bin.filePath(QStringLiteral("calls"));
    const QString standIn = bin.filePath(QStringLiteral("systemctl"));
    {
        QFile script(standIn);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\n").arg(calls).toLocal8Bit());
    }
    QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + qgetenv("PATH"));
    ASSERT_EQ(QStandardPaths::findExecutable(QStringLiteral("systemctl")), standIn);

    FakeClock clock(QDateTime::currentDateTime());
    make();
    ASSERT_TRUE(showReady());
    // An unsaved project: a close asked for by a restart skips the question.
    ASSERT_NE(window->mediaConsole()->createDeck({}), nullptr);
    project()->setSaved(false);
    TimeSchedule *schedule = oneTimeRule(window, clock, "System", "Restart");
    ASSERT_NE(schedule, nullptr);
    // A tick has seen the time ahead.
    ASSERT_TRUE(waitFor([&] { return schedule->isArmed(); }, 20000));
    ASSERT_TRUE(window->isVisible());
    EXPECT_FALSE(kovraApp->restartRequested());

    ModalAnswerer answerer;
    answerer.answerBox(QMessageBox::Cancel);
    clock.advance(120000);
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }, 20000));
    EXPECT_TRUE(kovraApp->restartRequested());
    EXPECT_FALSE(kovraApp->shutdownRequested());
    EXPECT_FALSE(kovraApp->noQuitConfirm());
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join('|').toStdString();

    // What main() does once the event loop has ended.
    ASSERT_EQ(QStandardPaths::findExecutable(QStringLiteral("systemctl")), standIn);
    platform::SystemctlPowerCommand power;
    ASSERT_TRUE(runPowerRequest(power, kovraApp->restartRequested(), kovraApp->shutdownRequested()));
    ASSERT_TRUE(waitFor([&] {
        QFile f(calls);
        return f.open(QIODevice::ReadOnly) && f.readAll() == "reboot\n";
    }, 20000));
}
#endif

#ifdef KOVRA_SCHEDULER_QUIT
TEST_F(MainWindowTest, ApplicationQuitClosesTheWindowWithoutAsking)
{
    FakeClock clock(QDateTime::currentDateTime());
    make();
    ASSERT_TRUE(showReady());
    ASSERT_NE(window->mediaConsole()->createDeck({}), nullptr);
    project()->setSaved(false);
    TimeSchedule *schedule = oneTimeRule(window, clock, "Application", "Quit");
    ASSERT_NE(schedule, nullptr);
    ASSERT_TRUE(waitFor([&] { return schedule->isArmed(); }, 20000));
    // A question would be cancelled, and the window stay.
    ModalAnswerer answerer;
    answerer.answerBox(QMessageBox::Cancel);
    clock.advance(120000);
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }, 20000));
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join('|').toStdString();
    EXPECT_FALSE(kovraApp->restartRequested());
    EXPECT_FALSE(kovraApp->shutdownRequested());
    EXPECT_TRUE(kovraApp->noQuitConfirm());
}
#endif
