// The "Control system" window of the real main window: opened by F10 and the
// status bar, a key captured through real X key presses drives its address,
// and the default and factory maps behind their warnings.
#include <gtest/gtest.h>
#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include "control/keyscontrolmanager.h"
#include "control/operatesystemcontroller.h"
#include "control/osc/oscport.h"
#include "control/ui/operatesystemform.h"
#include "mainwindowfixture.h"
#include "params/widgets/buttonwidget.h"
#include "project/project.h"
#include "support/testutil.h"

using namespace kovra;
using namespace kovra::test;

namespace {

const QString kGrid = QStringLiteral("/kovra/view/showgrid");
const QKeySequence kCtrlS(Qt::CTRL | Qt::Key_S);

bool hasKey(const QString &address, const QKeySequence &sequence)
{
    for (const KeyMapRecord &record : KeysControlManager::instance()->recordsByAddress().value(address))
        if (record.sequence == sequence)
            return true;
    return false;
}

ButtonWidget *buttonCaptioned(QWidget *form, const QString &caption)
{
    for (ButtonWidget *button : form->findChildren<ButtonWidget *>())
        if (button->text() == caption && button->isVisible())
            return button;
    return nullptr;
}

bool oscsend(quint16 port, const QString &address)
{
    return QProcess::execute(QStringLiteral("oscsend"), {QStringLiteral("127.0.0.1"), QString::number(port), address}) ==
           0;
}

} // namespace

TEST_F(MainWindowTest, ControlSystemWindowCapturesKeysAndKeepsMaps)
{
    make();
    window->resize(1400, 900);
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->isInitCompleted() && context->isOpenGLReady(); }, 30000));
    Project *p = project();
    ASSERT_FALSE(hasKey(kGrid, kCtrlS));

    // F10 makes the window once; the status bar's button shows the same one.
    ASSERT_EQ(context->controlWindow(), nullptr);
    window->activateWindow();
    QTest::keyClick(window, Qt::Key_F10);
    auto *form = qobject_cast<OperateSystemForm *>(context->controlWindow());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Control system"));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->parentWidget(), nullptr);
    form->hide();
    ButtonWidget *control = buttonCaptioned(window, QStringLiteral("Control"));
    ASSERT_NE(control, nullptr);
    QTest::mouseClick(control, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return form->isVisible(); }));
    EXPECT_EQ(context->controlWindow(), form);

    // Capture Ctrl+S for the grid with real key presses.
    QTreeWidgetItem *row = form->rowForAddress(kGrid);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->icon(1).isNull() == !KeysControlManager::instance()->recordsByAddress().contains(kGrid));
    form->tree()->setCurrentItem(row);
    const QString display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    // No window manager: the X focus goes where xdotool puts it.
    ASSERT_TRUE(runXdotool(display, {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                     QString::number(form->winId())}));
    ASSERT_TRUE(waitFor([&] { return form->isActiveWindow(); }, 5000));
    ButtonWidget *addNew = buttonCaptioned(form, QStringLiteral("Click to set a key"));
    ASSERT_NE(addNew, nullptr);
    QTest::mouseClick(addNew, Qt::LeftButton);
    ASSERT_TRUE(KeysControlManager::instance()->capturing());
    // A rebuild of the address space that keeps the row keeps the capture.
    {
        QSignalSpy rebuilt(OperateSystemController::instance(), &OperateSystemController::systemChanged);
        OperateSystemController::instance()->invalidCache();
        ASSERT_TRUE(rebuilt.wait(20000));
        ASSERT_TRUE(KeysControlManager::instance()->capturing());
        ASSERT_EQ(QWidget::keyboardGrabber(), form);
    }
    ASSERT_TRUE(runXdotool(display, {QStringLiteral("key"), QStringLiteral("ctrl+s")}));
    ASSERT_TRUE(waitFor([&] { return hasKey(kGrid, kCtrlS); }, 10000));
    EXPECT_TRUE(waitFor([&] { return !KeysControlManager::instance()->capturing(); }));
    row = form->rowForAddress(kGrid);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->icon(1).isNull());
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);

    // Typed on the main window; a save dialog coming up instead is refused.
    const auto ctrlSToggles = [&] {
        ModalAnswerer refuse;
        const bool grid = p->showGrid();
        return runXdotool(display, {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                    QString::number(window->winId())}) &&
               runXdotool(display, {QStringLiteral("key"), QStringLiteral("ctrl+s")}) &&
               waitFor([&] { return p->showGrid() != grid; }, 5000) && refuse.texts.isEmpty();
    };
    EXPECT_TRUE(ctrlSToggles());

    // Keys sent to another window during a capture (as QTest sends them,
    // past the keyboard grab) are the capture's too: Ctrl+Shift+S is stored
    // and opens no "Save as" dialog.
    {
        ButtonWidget *again = nullptr;
        ASSERT_TRUE(waitFor([&] { return (again = buttonCaptioned(form, QStringLiteral("Click to set a key"))); }));
        QTest::mouseClick(again, Qt::LeftButton);
        ASSERT_TRUE(KeysControlManager::instance()->capturing());
        ModalAnswerer refuse;
        QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QCoreApplication::processEvents();
        EXPECT_TRUE(hasKey(kGrid, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)));
        EXPECT_FALSE(KeysControlManager::instance()->capturing());
        EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
        EXPECT_TRUE(refuse.texts.isEmpty());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }

    // The map buttons act only on Yes; the tree follows the loads.
    const auto press = [&](const char *name, QMessageBox::StandardButton answer) {
        ModalAnswerer answerer;
        answerer.answerBox(answer);
        auto *button = form->findChild<QPushButton *>(QString::fromLatin1(name));
        EXPECT_NE(button, nullptr) << name;
        if (button)
            button->click();
        EXPECT_EQ(answerer.titles, QStringList{QStringLiteral("Warning")}) << name;
        QCoreApplication::processEvents();
    };
    press("pushButtonSaveApp", QMessageBox::Yes);
    press("pushButtonLoadDef", QMessageBox::No);
    EXPECT_TRUE(hasKey(kGrid, kCtrlS));
    press("pushButtonLoadDef", QMessageBox::Yes);
    EXPECT_FALSE(hasKey(kGrid, kCtrlS));
    EXPECT_TRUE(hasKey(kGrid, QKeySequence(Qt::Key_G)));
    EXPECT_TRUE(waitFor([&] {
        QTreeWidgetItem *r = form->rowForAddress(kGrid);
        return r && form->tree()->currentItem() == r && !buttonCaptioned(form, QStringLiteral("Ctrl+S"));
    }));
    press("pushButtonLoadApp", QMessageBox::No);
    EXPECT_FALSE(hasKey(kGrid, kCtrlS));
    press("pushButtonLoadApp", QMessageBox::Yes);
    EXPECT_TRUE(hasKey(kGrid, kCtrlS));
    EXPECT_TRUE(waitFor([&] { return buttonCaptioned(form, QStringLiteral("Ctrl+S")) != nullptr; }));

    // A fresh project takes the default map, which now holds Ctrl+S.
    press("pushButtonLoadDef", QMessageBox::Yes);
    ASSERT_FALSE(hasKey(kGrid, kCtrlS));
    p->newProject();
    EXPECT_TRUE(waitFor([&] { return hasKey(kGrid, kCtrlS); }, 10000));
    EXPECT_TRUE(ctrlSToggles());

    // The OSC port box rebinds the input, and follows a change made elsewhere.
    OSCPort *input = context->oscInputPort();
    ASSERT_NE(input, nullptr);
    auto *portBox = form->findChild<QSpinBox *>(QStringLiteral("spinBoxOSCInputPort"));
    ASSERT_NE(portBox, nullptr);
    EXPECT_EQ(portBox->value(), oscPort);
    const quint16 moved = freeUdpPort();
    portBox->setValue(moved);
    emit portBox->editingFinished();
    ASSERT_TRUE(waitFor([&] { return input->boundPort() == moved; }, 10000));
    const bool grid = p->showGrid();
    ASSERT_TRUE(oscsend(oscPort, kGrid));
    ASSERT_TRUE(oscsend(moved, kGrid));
    ASSERT_TRUE(waitFor([&] { return p->showGrid() != grid; }, 10000));
    // Only the new port's message acted: a second one toggles back.
    ASSERT_TRUE(oscsend(moved, kGrid));
    EXPECT_TRUE(waitFor([&] { return p->showGrid() == grid; }, 10000));
    const quint16 elsewhere = freeUdpPort();
    input->setPort(elsewhere);
    EXPECT_TRUE(waitFor([&] { return portBox->value() == elsewhere; }, 10000));
}

