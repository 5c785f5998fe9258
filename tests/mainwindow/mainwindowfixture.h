/*
 * Gives each test its own work context and a main window built on demand, with the window's stored
 * settings cleared first. SetUp prepares the store before anything reads it; the test then calls
 * make() and, when it needs OpenGL, showReady(). TearDown takes things apart in the opposite
 * order.
 */
#pragma once
// The real main window in this process, over a work context and settings of
// the test's own.
#include <gtest/gtest.h>
#include <QAction>
#include <QTemporaryDir>
#include <memory>

#include "app/kovraapplication.h"
#include "app/settingsstore.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindowui.h"
#include "mainwindowtestsupport.h"
#include "core/workcontext.h"
#include "support/testutil.h"

namespace kovra::test {

// The settings keys that would otherwise carry over from one window to the next.
inline const char *const kWindowKeys[] = {"geometry", "windowState", "parameters", "controlPanelHide"};

struct MainWindowTest : ::testing::Test
{
    void SetUp() override
    {
        SettingsStore *store = SettingsStore::instance();
        for (const char *key : kWindowKeys)
            store->remove(QString::fromLatin1(key));
        oscPort = freeUdpPort();
        store->setValue(QStringLiteral("OSCINPUTPORT"), oscPort);
        store->setValue(QStringLiteral("UPDATE_HOST"), kLoopbackUpdateHost);
        kovraApp->setRestartRequested(false);
        kovraApp->setShutdownRequested(false);
        // Looks each value up in the store when asked, so a setting changed later in a test is
        // seen.
        context = std::make_unique<WorkContext>(
            [](const QString &key, const QVariant &fallback) { return SettingsStore::instance()->value(key, fallback); });
    }
    void TearDown() override
    {
        // The window goes before the context it was given. A test that built none deletes a null
        // pointer, which does nothing.
        delete window;
        context.reset();
        kovraApp->setRestartRequested(false);
        kovraApp->setShutdownRequested(false);
    }
    MainWindow *make(const QString &agentKey = QString(), const QString &file = QString())
    {
        // Does not delete an earlier window: a test that builds a second one deletes the first
        // itself.
        window = new MainWindow(context.get(), nullptr, agentKey, file, true, false, false, 0);
        kovraApp->setMainWindow(window);
        return window;
    }
    // Shown, with its OpenGL set-up and the start-up steps after it done.
    bool showReady()
    {
        window->show();
        return waitFor([&] { return window->isInitCompleted() && context->isOpenGLReady(); }, 30000);
    }
    QAction *action(const char *name) const { return window->form()->action(QString::fromLatin1(name)); }
    Project *project() const { return context->project(); }

    QTemporaryDir dir;
    quint16 oscPort = 0;
    std::unique_ptr<WorkContext> context;
    MainWindow *window = nullptr;
};

} // namespace kovra::test
