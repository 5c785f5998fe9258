// Every caption of the editor's windows at their default sizes, in the
// theme's fonts: each one fits the widget that shows it and none is set
// too small to read.
#include "mainwindowfixture.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <functional>

#include "app/style/iconstylizer.h"
#include "console/mediamanagerform.h"
#include "devices/serial/serialdevicecontroller.h"
#include "devices/serial/serialdeviceholder.h"
#include "devices/serialtestsupport.h"
#include "mainwindow/exportsvgwizard.h"
#include "outputs/pixeldestination.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/togglebuttonwidget.h"
#include "pixelmap/pixeldevicesview.h"
#include "pixelmap/pixelmappingform.h"
#include "support/testutil.h"

namespace kovra::test {
namespace {

constexpr double kSmallestPoints = 7.0;

QString plain(QString text)
{
    // A mnemonic marker takes no room; "&&" shows one ampersand.
    text.replace(QLatin1String("&&"), QLatin1String("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

int widestLine(const QFontMetrics &fm, const QString &text)
{
    int widest = 0;
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\n\u2028]"))))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

// The height the glyphs of the lines take: a line box may overhang a tight
// widget by its empty descent, the ink may not.
int inkHeight(const QFontMetrics &fm, const QString &text)
{
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\n\u2028]")));
    int tallest = 0;
    for (const QString &line : lines)
        tallest = std::max(tallest, fm.tightBoundingRect(line).height());
    return fm.lineSpacing() * (int(lines.size()) - 1) + tallest;
}

QString describe(const QWidget *w, const QString &text)
{
    return QStringLiteral("%1 \"%2\" (%3 x %4)")
        .arg(QString::fromLatin1(w->metaObject()->className()), text)
        .arg(w->width())
        .arg(w->height());
}

// What the widget needs for its caption against what it has; empty when
// the widget shows no caption of its own.
struct Need
{
    QString text;
    int width = 0, height = 0;
    int haveWidth = 0, haveHeight = 0;
};

Need labelNeed(const QLabel *label)
{
    Need n;
    // Trailing line breaks show nothing.
    QString text = label->text();
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    if (text.isEmpty() || !label->pixmap(Qt::ReturnByValue).isNull())
        return n;
    const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                      -label->margin());
    n.haveWidth = room.width();
    n.haveHeight = room.height();
    const QFontMetrics fm(label->font());
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (rich || label->wordWrap()) {
        QTextDocument doc;
        doc.setDefaultFont(label->font());
        doc.setDocumentMargin(0);
        if (rich)
            doc.setHtml(text);
        else
            doc.setPlainText(text);
        n.text = doc.toPlainText();
        if (label->wordWrap()) {
            // Wrapped: the longest word must fit, and the lines the width gives.
            int longest = 0;
            for (const QString &word : n.text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
                longest = std::max(longest, fm.horizontalAdvance(word));
            n.width = longest;
            doc.setTextWidth(room.width());
            // Down to the last block that shows text: an empty paragraph
            // after it shows nothing.
            double bottom = 0;
            for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
                if (!b.text().trimmed().isEmpty())
                    bottom = std::max(bottom, doc.documentLayout()->blockBoundingRect(b).bottom());
            n.height = int(std::ceil(bottom));
        } else {
            n.width = int(std::ceil(doc.idealWidth()));
            n.height = inkHeight(fm, n.text);
        }
        return n;
    }
    n.text = plain(text);
    n.width = widestLine(fm, n.text);
    n.height = inkHeight(fm, n.text);
    return n;
}

Need buttonNeed(const QAbstractButton *button)
{
    Need n;
    n.text = plain(button->text());
    if (n.text.isEmpty())
        return n;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    QRect room = button->rect();
    if (qobject_cast<const QCheckBox *>(button))
        room = button->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, button);
    else if (qobject_cast<const QRadioButton *>(button))
        room = button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
    else if (qobject_cast<const QPushButton *>(button))
        room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    const QFontMetrics fm(button->font());
    n.width = widestLine(fm, n.text) + (button->icon().isNull() ? 0 : button->iconSize().width() + 4);
    n.height = inkHeight(fm, n.text);
    n.haveWidth = room.width();
    n.haveHeight = room.height();
    return n;
}

Need paintedButtonNeed(const ButtonWidget *button)
{
    Need n;
    n.text = button->text();
    if (n.text.trimmed().isEmpty())
        return n;
    QPixmap look = button->normalIcon ? button->normalIcon->normalPixmap : button->normalImage;
    const QSizeF caption = button->captionText.size();
    // The caption keeps 4 pixels from an edge it is aligned to and the icon
    // 2 pixels from the caption and from its edge.
    const bool edge = button->captionAlignment & (Qt::AlignLeft | Qt::AlignRight);
    n.width = int(std::ceil(caption.width())) + (look.isNull() ? 0 : look.width() + 4) + (edge ? 4 : 0);
    n.height = inkHeight(QFontMetrics(button->font()), n.text);
    n.haveWidth = button->width();
    n.haveHeight = button->height();
    return n;
}

// Both captions are centred in their halves with the icon in the middle.
QList<Need> toggleNeeds(const ToggleButtonWidget *toggle)
{
    QList<Need> out;
    const QFontMetrics fm(toggle->font());
    for (const QString &text : {toggle->firstText, toggle->secondText}) {
        Need n;
        n.text = plain(text);
        n.width = fm.horizontalAdvance(n.text);
        n.height = inkHeight(fm, n.text);
        n.haveWidth = toggle->width() / 2 - toggle->icon.width();
        n.haveHeight = toggle->height();
        out << n;
    }
    return out;
}

// The captions of the shown widgets under `root` that do not fit, or whose
// font is too small to read.
QStringList misfits(QWidget *root)
{
    QStringList out;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : widgets) {
        if (!w->isVisible() || w->window() != root->window())
            continue;
        QList<Need> needs;
        if (auto *label = qobject_cast<QLabel *>(w))
            needs << labelNeed(label);
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            needs << buttonNeed(button);
        else if (auto *painted = qobject_cast<ButtonWidget *>(w))
            needs << paintedButtonNeed(painted);
        else if (auto *toggle = qobject_cast<ToggleButtonWidget *>(w))
            needs << toggleNeeds(toggle);
        else if (auto *box = qobject_cast<QGroupBox *>(w); box && !box->title().isEmpty())
            needs << Need{box->title(), 0, 0, 0, 0};
        for (const Need &n : needs) {
            if (n.text.trimmed().isEmpty())
                continue;
            const double points = QFontInfo(w->font()).pointSizeF();
            if (points < kSmallestPoints)
                out << describe(w, n.text) + QStringLiteral(": font of %1 pt").arg(points);
            if (n.width > n.haveWidth || n.height > n.haveHeight)
                out << describe(w, n.text) + QStringLiteral(": needs %1 x %2, has %3 x %4")
                                                 .arg(n.width)
                                                 .arg(n.height)
                                                 .arg(n.haveWidth)
                                                 .arg(n.haveHeight);
        }
    }
    return out;
}

// A left click in the middle of `rect` of `w`, as the pointer gives it.
void clickAt(QWidget *w, const QRect &rect)
{
    QTest::mouseMove(w, rect.center());
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, rect.center());
}

// A click on tab `index` of the element settings tabs (input, output, other).
void clickTab(QWidget *window, int index)
{
    for (QTabWidget *tabs : window->findChildren<QTabWidget *>()) {
        if (tabs->count() != 3 || !tabs->isVisible())
            continue;
        clickAt(tabs->tabBar(), tabs->tabBar()->tabRect(index));
        ASSERT_EQ(tabs->currentIndex(), index);
        return;
    }
    ADD_FAILURE() << "no element tabs";
}

ButtonWidget *buttonCaptioned(QWidget *root, const QString &text)
{
    for (ButtonWidget *b : root->findChildren<ButtonWidget *>())
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}

// The window has taken at least the size its layout asks for and no layout
// of it waits to be redone.
bool laidOut(QWidget *window)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    const QSize least = window->minimumSize().expandedTo(window->minimumSizeHint());
    return window->size().expandedTo(least) == window->size();
}

SerialDeviceController *serialOf(PixelMappingForm *form)
{
    for (PixelDeviceController *c : form->devicesView()->controllers())
        if (auto *serial = dynamic_cast<SerialDeviceController *>(c))
            return serial;
    return nullptr;
}

} // namespace

// The windows as a user opens them, one after the other, at the sizes they
// come up with: the main window's editor page with each element tab and its
// console page with two decks and a mixer, the
// pixel-mapping window with its DMX devices and a serial port's settings,
// the export wizard.
TEST_F(MainWindowTest, EveryCaptionFitsAtTheDefaultSizes)
{
    SerialPortList::setSystemPortsListed(false);
    PtyPair pty;
    ASSERT_TRUE(pty.start());
    make();
    ASSERT_TRUE(showReady());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == window; }, 10000));
    PixelMappingForm *pixel = nullptr;

    struct View
    {
        const char *what;
        std::function<void()> open;
        std::function<QWidget *()> root;
    };
    const std::vector<View> views = {
        {"editor page", [] {}, [&] { return static_cast<QWidget *>(window); }},
        {"output tab", [&] { clickTab(window, 1); }, [&] { return static_cast<QWidget *>(window); }},
        {"input tab", [&] { clickTab(window, 0); }, [&] { return static_cast<QWidget *>(window); }},
        {"console page with a deck and a mixer",
         [&] {
             QTest::keyClick(window, Qt::Key_F8);
             ASSERT_TRUE(waitFor([&] { return window->mediaConsole()->isVisible(); }, 10000));
             for (const char *name : {"buttonAddDeck", "buttonAddDeck", "buttonAddMixer"}) {
                 auto *b = window->mediaConsole()->findChild<ButtonWidget *>(QString::fromLatin1(name));
                 ASSERT_NE(b, nullptr) << name;
                 clickAt(b, b->rect());
             }
         },
         [&]() -> QWidget * {
             MediaManagerForm *console = window->mediaConsole();
             return console->isVisible() && console->deckKeys().size() == 2 && console->mixerKeys().size() == 1
                        ? window
                        : nullptr;
         }},
        {"pixel-mapping window",
         [&] {
             QTest::keyClick(window, Qt::Key_F4);
             QTest::keyClick(window, Qt::Key_F7);
         },
         [&]() -> QWidget * {
             PixelDestination *d = window->pixelDestination();
             pixel = d ? d->form() : nullptr;
             return pixel && pixel->isVisible() && QTest::qWaitForWindowExposed(pixel) ? pixel : nullptr;
         }},
        {"DMX devices",
         [&] {
             ButtonWidget *dmx = buttonCaptioned(pixel, QStringLiteral("DMX"));
             ASSERT_NE(dmx, nullptr);
             clickAt(dmx, dmx->rect());
         },
         [&]() -> QWidget * { return pixel->devicesView()->controllers().size() == 1 ? pixel : nullptr; }},
        {"serial port settings",
         [&] {
             ButtonWidget *serial = buttonCaptioned(pixel, QStringLiteral("Serial"));
             ASSERT_NE(serial, nullptr);
             clickAt(serial, serial->rect());
             SerialDeviceController *controller = nullptr;
             ASSERT_TRUE(waitFor([&] { return (controller = serialOf(pixel)) != nullptr; }, 10000));
             ASSERT_EQ(controller->holders().size(), 1);
             QComboBox *ports = controller->holders().first()->portCombo();
             ASSERT_TRUE(waitFor([&] { return ports->isVisible(); }, 10000));
             // The link is chosen with the arrow keys on the focused box.
             clickAt(ports, ports->rect());
             QTest::keyClick(QApplication::activePopupWidget() ? QApplication::activePopupWidget() : ports,
                             Qt::Key_Escape);
             for (int i = 0; i < ports->count() && ports->currentText() != pty.a; ++i)
                 QTest::keyClick(ports, Qt::Key_Down);
             ASSERT_EQ(ports->currentText(), pty.a);
         },
         [&]() -> QWidget * {
             SerialDeviceController *controller = serialOf(pixel);
             return controller && controller->holders().value(0)->port() ? pixel : nullptr;
         }},
    };
    for (const View &v : views) {
        SCOPED_TRACE(v.what);
        v.open();
        ASSERT_FALSE(HasFatalFailure());
        QWidget *root = nullptr;
        ASSERT_TRUE(waitFor([&] { return (root = v.root()) != nullptr; }, 20000));
        ASSERT_TRUE(waitFor([&] { return laidOut(root); }, 10000));
        const QStringList bad = misfits(root);
        EXPECT_TRUE(bad.isEmpty()) << root->size().width() << " x " << root->size().height() << "\n"
                                   << bad.join(QLatin1Char('\n')).toStdString();
    }

    // Project -> "Export..." from the menu bar.
    pixel->hide();
    window->activateWindow();
    QTest::keyClick(window, Qt::Key_F4);
    QMenuBar *bar = window->form()->menuBar;
    QMenu *projectMenu = window->form()->menuProject;
    QAction *exportEntry = action("actionImgExport");
    QStringList bad;
    QSize wizardSize;
    const bool ran = withModalDialog<ExportSVGWizard>(
        [&] {
            clickAt(bar, bar->actionGeometry(projectMenu->menuAction()));
            ASSERT_TRUE(waitFor([&] { return projectMenu->isVisible(); }, 5000));
            clickAt(projectMenu, projectMenu->actionGeometry(exportEntry));
        },
        [&](ExportSVGWizard *wizard) {
            QTest::qWaitForWindowExposed(wizard);
            waitFor([&] { return laidOut(wizard); }, 10000);
            wizardSize = wizard->size();
            bad = misfits(wizard);
            wizard->reject();
        });
    ASSERT_TRUE(ran);
    EXPECT_GE(wizardSize.width(), 462);
    EXPECT_GE(wizardSize.height(), 396);
    EXPECT_TRUE(bad.isEmpty()) << "export wizard\n" << bad.join(QLatin1Char('\n')).toStdString();
}

} // namespace kovra::test
