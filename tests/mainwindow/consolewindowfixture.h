#pragma once
// One main window for a test binary of the decks console (the renderer keeps
// process-wide GL programs); every test starts from a new project and an
// empty console.
#include "mainwindowfixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "console/consolepanels.h"
#include "console/mediamanagerform.h"
#include "control/osc/oscport.h"
#include "geometry/area.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/doublevslider.h"
#include "params/widgets/popupbuttonwidget.h"
#include "project/project.h"
#include "sources/decksource.h"
#include "sources/sourcesfactory.h"
#include "support/testutil.h"

namespace kovra::test {

constexpr int kMovieType = 4;

// The panel of a deck on the console.
inline DeckSourceWidget *panelOf(MediaManagerForm *console, DeckSource *d)
{
    for (DeckSourceWidget *p : console->findChildren<DeckSourceWidget *>())
        if (p->deck() == d)
            return p;
    return nullptr;
}

// Clicks a button of the playlist menu's popup, opening it first.
inline void clickListMenuButton(DeckSourceWidget *panel, const QString &name)
{
    auto *menu = panel->findChild<PopupButtonWidget *>(QStringLiteral("playlistMenu"));
    ASSERT_NE(menu, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return menu->isPopupVisible(); }, 20000));
    ButtonWidget *b = panel->button(name);
    ASSERT_TRUE(waitFor([&] { return b->isVisible(); }, 20000)) << name.toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
}

// One main window for the binary (the renderer keeps process-wide GL
// programs); every test starts from a new project and an empty console.
struct ConsoleWindowTest : ::testing::Test
{
    static void SetUpTestSuite()
    {
        SettingsStore *store = SettingsStore::instance();
        for (const char *key : kWindowKeys)
            store->remove(QString::fromLatin1(key));
        store->setValue(QStringLiteral("OSCINPUTPORT"), freeUdpPort());
        s_context = new WorkContext(
            [](const QString &key, const QVariant &fallback) { return SettingsStore::instance()->value(key, fallback); });
        s_window = new MainWindow(s_context, nullptr, QString(), QString(), true, false, false, 0);
        kovraApp->setMainWindow(s_window);
        s_window->show();
    }
    static void TearDownTestSuite()
    {
        delete s_window;
        delete s_context;
        s_window = nullptr;
        s_context = nullptr;
    }
    void SetUp() override
    {
        context = s_context;
        window = s_window;
        ASSERT_TRUE(waitFor([&] {
            OSCPort *port = context->oscInputPort();
            return window->isInitCompleted() && !port->isSuspended() && port->boundPort();
        }, 30000));
        console = window->mediaConsole();
        ASSERT_NE(console, nullptr);
        factory = context->sourcesFactory();
        project()->newProject();
        ASSERT_TRUE(waitFor([&] { return !factory->isLoading(); }, 10000));
        console->clearConsole(true);
        project()->setGlobalFader(1.0f);
        project()->setGlobalVolume(1.0f);
        console->faderControl()->setLocked(false);
    }
    Project *project() const { return context->project(); }

    // Sends one OSC message to the window and waits until `done` holds.
    bool osc(const QString &address, const QStringList &typedArgs = {})
    {
        QStringList args{QStringLiteral("127.0.0.1"), QString::number(context->oscInputPort()->boundPort()), address};
        args += typedArgs;
        return QProcess::execute(QStringLiteral("oscsend"), args) == 0;
    }
    // Settles the queued work of the messages sent so far: a marker item
    // of the console runs after them.
    void settle()
    {
        const float before = project()->globalVolume();
        const float marker = before == 0.25f ? 0.5f : 0.25f;
        ASSERT_TRUE(osc(QStringLiteral("/kovra/media/globalvolume"), {"f", QString::number(marker)}));
        ASSERT_TRUE(waitFor([&] { return project()->globalVolume() == marker; }, 10000));
    }
    QList<Area *> slices() const
    {
        QList<Area *> out;
        for (MapPrimitive *p : project()->areas(false))
            out << static_cast<Area *>(p);
        return out;
    }
    DeckSource *deck(int i) const { return console->deckAt(i); }
    // A deck of `clips` colour sources at the end of the console.
    DeckSource *deckOfColours(int clips)
    {
        auto *d = static_cast<DeckSource *>(console->createDeck({}));
        for (int i = 0; i < clips; ++i)
            d->addSource(factory->createAndLoad(8, QStringLiteral("COLORGEN"), QString()));
        return d;
    }

    static inline WorkContext *s_context = nullptr;
    static inline MainWindow *s_window = nullptr;
    QTemporaryDir dir;
    WorkContext *context = nullptr;
    MainWindow *window = nullptr;
    MediaManagerForm *console = nullptr;
    SourcesFactory *factory = nullptr;
};

} // namespace kovra::test
