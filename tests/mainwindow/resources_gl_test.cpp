// The compiled-in help page, logo and icons as the shown main window gives
// them, and the Help menu's web entries. The binary runs at the screen's pixel ratio 1 and, a second time,
// at 2 (QT_SCALE_FACTOR).
#include "app/style/iconstylizer.h"
#include "mainwindow/aboutwindow.h"
#include "mainwindowfixture.h"
#include "support/openrecorder.h"
#include "support/pixels.h"

#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>
#include <functional>

using namespace kovra;
using namespace kovra::test;

namespace {

// The pixel ratio the binary was started for.
qreal expectedRatio()
{
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    return scale.isEmpty() ? 1.0 : scale.toDouble();
}

// Opens `menu` of the menu bar and chooses `entry`, both with the mouse.
bool chooseFromMenu(MainWindow *window, QMenu *menu, QAction *entry)
{
    auto *bar = window->findChild<QMenuBar *>();
    if (!bar)
        return false;
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    if (!waitFor([&] { return menu->isVisible(); }))
        return false;
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
    return waitFor([&] { return !menu->isVisible(); });
}

// Key text -> command of each row of the page.
QMap<QString, QString> pageRows()
{
    QFile file(QStringLiteral(":/help/shortkeys.html"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString page = QString::fromUtf8(file.readAll());
    QMap<QString, QString> rows;
    const QRegularExpression row(QStringLiteral("<tr><td><b>([^<]*)</b></td><td>([^<]*)</td>"));
    for (auto it = row.globalMatch(page); it.hasNext();) {
        const auto m = it.next();
        const auto unescape = [](QString s) {
            return s.replace(QLatin1String("&gt;"), QLatin1String(">")).replace(QLatin1String("&lt;"), QLatin1String("<"))
                .replace(QLatin1String("&amp;"), QLatin1String("&"));
        };
        rows.insert(unescape(m.captured(1)), unescape(m.captured(2)));
    }
    return rows;
}

} // namespace

TEST_F(MainWindowTest, F1AndTheHelpMenuShowTheShortcutPageWithEveryBoundKey)
{
    make();
    window->resize(1400, 900);
    ASSERT_TRUE(showReady());
    window->activateWindow();
    ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }));

    QTest::keyClick(window, Qt::Key_F1);
    auto *page = window->findChild<QTextBrowser *>(QStringLiteral("shortcutHelp"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->windowTitle(), QStringLiteral("Shortcut keys"));
    const QMap<QString, QString> rows = pageRows();
    const QString shown = page->toPlainText();

    // Every shortcut of every entry, as the window has them.
    int shortcuts = 0;
    for (QAction *entry : window->findChildren<QAction *>()) {
        for (const QKeySequence &keys : entry->shortcuts()) {
            const QString key = keys.toString(QKeySequence::PortableText);
            SCOPED_TRACE(key.toStdString());
            ++shortcuts;
            ASSERT_TRUE(rows.contains(key)) << entry->objectName().toStdString();
            EXPECT_TRUE(shown.contains(key));
            // A key the window handles itself is described as it acts.
            if (!QRegularExpression(QStringLiteral("^F\\d+$")).match(key).hasMatch())
                EXPECT_EQ(rows.value(key), entry->text().remove(QLatin1Char('&')));
        }
    }
    EXPECT_GT(shortcuts, 0);

    // Keys the window serves itself, found by what they do.
    page->hide();
    const struct
    {
        Qt::Key key;
        const char *name;
        std::function<bool()> acted;
    } served[] = {
        {Qt::Key_F8, "F8", [&] { return window->form()->stackedWidget->currentWidget() == window->form()->page_console; }},
        {Qt::Key_F4, "F4", [&] { return window->form()->stackedWidget->currentWidget() == window->form()->page_canvas; }},
        {Qt::Key_F10, "F10", [&] { return context->controlWindow() && context->controlWindow()->isVisible(); }},
        {Qt::Key_F1, "F1", [&] { return page->isVisible(); }},
        {Qt::Key_F12, "F12", [&] { return window->isFullScreen(); }},
    };
    for (const auto &s : served) {
        SCOPED_TRACE(s.name);
        window->activateWindow();
        ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }));
        QTest::keyClick(window, s.key);
        EXPECT_TRUE(waitFor(s.acted));
        EXPECT_TRUE(rows.contains(QLatin1String(s.name)));
    }
    window->showNormal();

    // The Help menu's entry opens the same page.
    page->hide();
    window->activateWindow();
    ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }));
    ASSERT_TRUE(chooseFromMenu(window, window->form()->menuHelp, action("actionHelp")));
    EXPECT_TRUE(waitFor([&] { return page->isVisible(); }));
    EXPECT_EQ(window->findChildren<QTextBrowser *>(QStringLiteral("shortcutHelp")).size(), 1);
}

// "Web site" and "Open YouTube channel..." open the addresses the
// installation's settings give, or the maker's own; only web pages open.
TEST_F(MainWindowTest, TheHelpMenusWebEntriesOpenTheConfiguredPages)
{
    const struct {
        const char *entry;
        const char *key;
        const char *configured; // nullptr: no setting
        const char *opened;     // nullptr: nothing opens
    } cases[] = {
        {"actionSite", "SITE_ADDRESS", nullptr, "https://www.talvenir.example/"},
        {"actionSite", "SITE_ADDRESS", "https://127.0.0.1/maker", "https://127.0.0.1/maker"},
        {"actionSite", "SITE_ADDRESS", "file:///etc/passwd", nullptr},
        {"actionOpenYouTube", "VIDEO_CHANNEL_ADDRESS", nullptr, "https://video.talvenir.example/kovra"},
        {"actionOpenYouTube", "VIDEO_CHANNEL_ADDRESS", " http://127.0.0.1/channel ", "http://127.0.0.1/channel"},
        {"actionOpenYouTube", "VIDEO_CHANNEL_ADDRESS", "smb://127.0.0.1/share", nullptr},
    };
    OpenRecorder recorder({QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                           QStringLiteral("smb")});
    make();
    ASSERT_TRUE(showReady());
    SettingsStore *store = SettingsStore::instance();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " " + (c.configured ? c.configured : "(none)"));
        if (c.configured)
            store->setValue(QLatin1String(c.key), QLatin1String(c.configured));
        else
            store->remove(QLatin1String(c.key));
        EXPECT_TRUE(action(c.entry)->isEnabled());
        recorder.opened.clear();
        window->activateWindow();
        ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }));
        ASSERT_TRUE(chooseFromMenu(window, window->form()->menuHelp, action(c.entry)));
        QCoreApplication::processEvents();
        if (c.opened)
            EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl(QLatin1String(c.opened))});
        else
            EXPECT_TRUE(recorder.opened.isEmpty()) << recorder.opened.value(0).toString().toStdString();
        store->remove(QLatin1String(c.key));
    }
}

TEST_F(MainWindowTest, AboutWindowShowsTheLogoAtTheScreensPixelRatio)
{
    make();
    ASSERT_TRUE(showReady());
    const qreal ratio = window->devicePixelRatioF();
    ASSERT_EQ(ratio, expectedRatio());
    window->activateWindow();
    ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }));
    ASSERT_TRUE(chooseFromMenu(window, window->form()->menuHelp, action("actionAbout")));
    auto *about = window->findChild<AboutWindow *>();
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(waitFor([&] { return about->isVisible(); }));

    // The label holds the double-resolution file: 220 x 80 logical pixels.
    auto *logo = about->findChild<QLabel *>(QStringLiteral("label_7"));
    ASSERT_NE(logo, nullptr);
    const QPixmap file = logo->pixmap(Qt::ReturnByValue);
    EXPECT_EQ(file.devicePixelRatio(), 2.0);
    EXPECT_EQ(file.size(), QSize(440, 160));
    EXPECT_EQ(QPixmap(QStringLiteral(":/images/images/about_logo.png")).size(), QSize(220, 80));

    // Drawn at the screen's ratio, the beam covers its area at that ratio.
    const QImage drawn = logo->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(drawn.devicePixelRatio(), ratio);
    EXPECT_EQ(drawn.size(), logo->size() * ratio);
    int beam = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            if (kovra::test::near(QColor(drawn.pixel(x, y)), QColor(0xa9, 0x33, 0x26), 30))
                ++beam;
    // The triangle (68 x 62) less what the slice outline and the text cover.
    const double area = 68.0 * 62.0 / 2.0 * ratio * ratio;
    EXPECT_GT(beam, 0.5 * area) << beam;
    EXPECT_LT(beam, 1.05 * area) << beam;

    // The icons come at the screen's ratio too.
    const QIcon canvas = IconStylizer::icon(QStringLiteral(":/img/images/canvas.png"), 1)->qicon;
    const QPixmap icon = canvas.pixmap(window->windowHandle(), QSize(32, 32));
    EXPECT_EQ(icon.devicePixelRatio(), ratio);
    EXPECT_EQ(icon.size(), QSize(32, 32) * ratio);
}
