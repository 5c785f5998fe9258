// The scheduler in the real main window: the console's scheduler page set up
// by hand, SMPTE 1 reading LTC that paplay sends through a PulseAudio server
// of the test's own, and a rule following that timecode on a deck of stills.
#include "mainwindowfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>

#include "../scheduler/ltcsignal.h"
#include "../scheduler/schedulertestsupport.h"
#include "console/mediamanagerform.h"
#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "pulseserver.h"
#include "scheduler/consoleschedulers.h"
#include "scheduler/schedulerdevice.h"
#include "scheduler/smptedevice.h"
#include "scheduler/taskrule.h"
#include "sources/decksource.h"
#include "sources/sourcesfactory.h"

using namespace kovra;
using namespace kovra::test;

namespace {

// Gives null when the cell is empty or holds another kind of widget; choose() takes that null as a
// failed choice, so the two can be nested without a check between them.
QComboBox *cellCombo(QTableWidget *table, int row, int column)
{
    return qobject_cast<QComboBox *>(table->cellWidget(row, column));
}

// The text must match an entry exactly, as findText compares the whole string with case. A null
// combo and an absent entry both give -1 and so false, which stops the test at the calling
// ASSERT_TRUE.
bool choose(QComboBox *combo, const QString &text)
{
    const int at = combo ? combo->findText(text) : -1;
    if (at < 0)
        return false;
    combo->setCurrentIndex(at);
    return true;
}

} // namespace

// Sound goes from the player through the server's null sink to its monitor, where SMPTE 1 decodes
// it; the rule in Scheduler A turns the decoded time into a position in the deck. The steps build
// on each other: the input has to be open and the rule complete before the audio starts, and the
// loss of signal is checked before the sink is removed, because both end the timecode but must be
// reported differently.
TEST_F(MainWindowTest, RuleFollowsLtcFromTheAudioInput)
{
    PulseServer pulse;
    ASSERT_TRUE(pulse.start()) << pulse.output().toStdString();
    // Collects from before the window is made. The counts further down are running totals, not
    // counts per step.
    LogLines log;
    make();
    ASSERT_TRUE(showReady());
    MediaManagerForm *console = window->mediaConsole();
    ASSERT_NE(console, nullptr);

    // A deck of three 2 s stills.
    SourcesFactory *factory = context->sourcesFactory();
    auto *deck = static_cast<DeckSource *>(console->createDeck({}));
    ASSERT_NE(deck, nullptr);
    for (int i = 0; i < 3; ++i) {
        const QString path = dir.filePath(QStringLiteral("still%1.png").arg(i));
        QImage picture(32, 32, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 100, 255, 255));
        ASSERT_TRUE(picture.save(path));
        AreaSource *still = factory->createAndLoad(AreaSource::TypeImage, path, QString());
        ASSERT_TRUE(still && still->isLoaded());
        // Seconds here, milliseconds in playDuration(): three stills of 2.0 give 6000, with clip
        // changes at 2000 and 4000. The timecode checks below depend on these limits.
        still->durationParameter()->setValue(2.0);
        deck->addSource(still);
    }
    ASSERT_EQ(deck->playDuration(), 6000);

    // The console's page button shows the scheduler page.
    window->form()->stackedWidget->setCurrentIndex(0);
    auto *pageButton = console->findChild<ButtonWidget *>(QStringLiteral("buttonSchedulerPage"));
    ASSERT_NE(pageButton, nullptr);
    ASSERT_TRUE(waitFor([&] { return pageButton->isVisible(); }, 10000));
    QTest::mouseClick(pageButton, Qt::LeftButton);
    ASSERT_EQ(console->stack()->currentIndex(), 1);

    // SMPTE 1 on the null sink's monitor at 25 fps.
    auto *tabs = console->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Scheduler A"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Scheduler B"));
    auto *input = console->findChild<QComboBox *>(QStringLiteral("comboBoxSMPTE1AInput"));
    ASSERT_NE(input, nullptr);
    // The list is refreshed on every poll, so a monitor that the server offers late is still
    // found.
    ASSERT_TRUE(waitFor([&] {
        window->schedulers()->refreshInputs();
        return input->findText(QStringLiteral("ltc.monitor")) >= 0;
    }, 20000)) << SMPTEDevice::inputNames().join(", ").toStdString();
    ASSERT_TRUE(choose(console->findChild<QComboBox *>(QStringLiteral("comboBoxSMPTE1Framerate")), "25"));
    ASSERT_TRUE(choose(input, QStringLiteral("ltc.monitor")));
    SMPTEDevice *smpte = window->schedulers()->inputs().at(0);
    // Checked without a wait: choosing the input has to open the device within the same call.
    ASSERT_TRUE(smpte->isOpen());
    auto *status = console->findChild<QLabel *>(QStringLiteral("label_SMPTE1_status"));
    EXPECT_EQ(status->text(), QStringLiteral("No signal"));
    EXPECT_EQ(smpte->frameRate(), 25.0);
    // The group box's check switches the input; the offset box sets its offset.
    auto *group = console->findChild<QGroupBox *>(QStringLiteral("groupBox"));
    ASSERT_NE(group, nullptr);
    // Unchecking closes the device and blanks the status; checking it again must reopen the input
    // without a new choice in the combo box.
    group->setChecked(false);
    EXPECT_FALSE(smpte->isOpen());
    EXPECT_EQ(status->text(), QStringLiteral("___"));
    group->setChecked(true);
    EXPECT_TRUE(smpte->isOpen());
    auto *offset = console->findChild<QSpinBox *>(QStringLiteral("spinBoxSMPTE1Offset"));
    offset->setValue(250);
    EXPECT_EQ(smpte->timeOffset(), 250);
    // Back to zero, because the times compared below are reckoned without an offset.
    offset->setValue(0);
    EXPECT_EQ(window->schedulers()->inputs().at(1)->timeOffset(), 0);

    // Scheduler A: switched on, one rule on Deck 1 following SMPTE 1 from 10:00:05.
    tabs->setCurrentIndex(0);
    SchedulerDevice *scheduler = window->schedulers()->schedulers().at(0);
    QWidget *tabA = console->findChild<QWidget *>(QStringLiteral("tab_schedA"));
    ASSERT_NE(tabA, nullptr);
    auto *enable = tabA->findChild<QCheckBox *>(QStringLiteral("checkBoxSchedulerEnable"));
    auto *add = tabA->findChild<QPushButton *>(QStringLiteral("pushButtonAddTask"));
    auto *table = tabA->findChild<QTableWidget *>(QStringLiteral("tableWidgetTasks"));
    ASSERT_TRUE(enable && add && table);
    // A check box reacts only on its indicator and label. The default click at the centre could
    // miss both in a wide widget, so the click goes near the left edge.
    QTest::mouseClick(enable, Qt::LeftButton, {}, QPoint(5, enable->height() / 2));
    ASSERT_TRUE(scheduler->isEnabled());
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(table->rowCount(), 1);
    TaskRule *rule = scheduler->rules().at(0);
    EXPECT_TRUE(rule->isEffectivelyEnabled());
    ASSERT_TRUE(choose(cellCombo(table, 0, SchedulerDevice::ColStart), "SMPTE1 time track"));
    // Fetched after the start kind is chosen, since the cell must hold a time-only editor by now;
    // the cast gives null for a plain QDateTimeEdit.
    auto *at = qobject_cast<QTimeEdit *>(table->cellWidget(0, SchedulerDevice::ColStartEdit));
    ASSERT_NE(at, nullptr);
    // Five seconds into the ten-second signal. The five that remain reach the third clip at 4000
    // ms but not the playlist's end at 6000 ms.
    at->setTime(QTime(10, 0, 5));
    ASSERT_TRUE(choose(cellCombo(table, 0, SchedulerDevice::ColTarget), "Deck 1"));
    ASSERT_TRUE(choose(cellCombo(table, 0, SchedulerDevice::ColAction), "Play playlist"));

    // Ten seconds of LTC from 10:00:00.
    const QString wav = dir.filePath(QStringLiteral("ltc.wav"));
    // 250 frames at 25 fps make the ten seconds, so the last frame starts at 10:00:09.960, 4960 ms
    // after the rule's start time.
    ASSERT_TRUE(writeWav(wav, ltcSignal(QTime(10, 0, 0), 250)));
    QProcess player;
    ASSERT_TRUE(pulse.play(player, wav));
    ASSERT_TRUE(waitFor([&] { return smpte->state() == SMPTEDevice::Detected; }, 20000)) << pulse.output().toStdString();
    ASSERT_TRUE(waitFor([&] { return rule->isActive(); }, 30000)) << log.lines().join('\n').toStdString();
    // The start is logged once, although the timecode keeps moving past 10:00:05.
    EXPECT_TRUE(log.count(QStringLiteral("Task 'New rule 1' is track started")) == 1);
    ASSERT_TRUE(waitFor([&] { return deck->isPlaying(); }, 20000));

    // Following: the clip whose window holds the timecode.
    QString seen;
    EXPECT_TRUE(waitFor([&] {
        // Milliseconds since the rule's start time: 10:00:08 gives 3000, which falls in clip 1
        // (2000 to 4000).
        const qint64 t = QTime(10, 0, 5).msecsTo(smpte->currentTime().time());
        qint64 start = 0;
        const int want = deck->clipAtTime(t, &start);
        seen = QStringLiteral("%1 ms: clip %2, deck at %3").arg(t).arg(want).arg(deck->currentIndex());
        // Clip 0 would also match a deck that never followed, so the match counts only from clip
        // 1, and half a second past the change at 2000 ms.
        return t > 2500 && want == deck->currentIndex() && want >= 1;
    }, 30000)) << seen.toStdString();

    // waitForFinished returns false for a process that has already ended. The wait above can
    // succeed from 10:00:07.5, with about two and a half seconds of audio left.
    ASSERT_TRUE(player.waitForFinished(30000));
    ASSERT_TRUE(waitFor([&] { return log.count(QStringLiteral("SMPTE signal is lost.")) == 1; }, 20000));
    EXPECT_TRUE(waitFor([&] { return deck->infoText().contains(QStringLiteral("LOST")); }, 20000))
        << deck->infoText().toStdString();
    EXPECT_EQ(deck->infoText(), QStringLiteral("New rule 1<br/>SMPTE 1 <b>LOST</b>"));
    EXPECT_FALSE(rule->isActive());
    // The last decoded time held clip 2 (4000 ms into the playlist and on).
    const qint64 last = QTime(10, 0, 5).msecsTo(smpte->currentTime().time());
    qint64 start = 0;
    EXPECT_EQ(deck->currentIndex(), deck->clipAtTime(last, &start)) << last;
    EXPECT_EQ(deck->currentIndex(), 2);
    EXPECT_EQ(log.count(QStringLiteral("Task 'New rule 1' resyncs clip")), 5);
    EXPECT_EQ(log.count(QStringLiteral("Task 'New rule 1' is deactivated unexpectedly")), 1);
    EXPECT_TRUE(waitFor([&] { return status->text() == QStringLiteral("No signal"); }, 10000))
        << status->text().toStdString();

    // The input vanishes: an input error, which no trigger takes for a loss.
    const int lost = log.count(QStringLiteral("SMPTE signal is lost."));
    // execute() blocks until pactl has ended and returns its exit code; a pactl that cannot be
    // started gives a negative value and fails here too.
    ASSERT_EQ(QProcess::execute(QStringLiteral("pactl"), {"unload-module", "module-null-sink"}), 0);
    EXPECT_TRUE(waitFor([&] { return smpte->state() == SMPTEDevice::InputError; }, 20000))
        << log.lines().join('\n').toStdString();
    // At least one, as the error may be logged more than once.
    EXPECT_GE(log.count(QStringLiteral("SMPTE Input device error: ")), 1);
    EXPECT_EQ(status->text(), QStringLiteral("Input error"));
    EXPECT_EQ(log.count(QStringLiteral("SMPTE signal is lost.")), lost);
}
