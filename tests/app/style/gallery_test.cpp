// Renders the standard widgets in every theme on the X display and writes the
// pictures into the build tree for review. Not compared pixel by pixel.
#include "app/style/appstyle.h"
#include "app/style/helplabel.h"
#include "app/style/iconstylizer.h"
#include "app/style/myproxystyle.h"
#include "app/style/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

using namespace kovra;

namespace {

const char *const kIcons[] = {":/img/images/play.png", ":/img/images/addAreaIcon.png",
                              ":/img/images/deleteArea.png", ":/img/images/x.png",
                              ":/img/images/settings.png", ":/img/images/hideInEditor.png",
                              ":/img/images/chessBoard.png", ":/img/images/warp_btn_icon.png"};

QWidget *buildGallery(QMenu **menuOut)
{
    auto *top = new QWidget;
    top->setWindowTitle("Style gallery");
    auto *outer = new QVBoxLayout(top);
    outer->setContentsMargins(0, 0, 0, 0);

    auto *bar = new QMenuBar(top);
    QMenu *file = bar->addMenu("&File");
    file->addAction("&New project\tCtrl+N");
    file->addAction("&Open...\tCtrl+O");
    QAction *check = file->addAction("Show &grid");
    check->setCheckable(true);
    check->setChecked(true);
    file->addAction(stylizedIcon(":/img/images/Save.png", 1)->qicon, "&Save");
    file->addSeparator();
    file->addMenu("Recent projects")->addAction("show.kva");
    QAction *disabled = file->addAction("Disabled item");
    disabled->setEnabled(false);
    bar->addMenu("&Edit");
    bar->addMenu("&View");
    outer->addWidget(bar);
    *menuOut = file;

    auto *tabs = new QTabWidget(top);
    auto *page = new QWidget;
    tabs->addTab(page, "WIDGETS");
    tabs->addTab(new QWidget, "OUTPUTS");
    tabs->addTab(new QWidget, "MEDIA");
    outer->addWidget(tabs);

    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(8, 52, 8, 8);
    grid->addWidget(new HelpLabel("BUTTONS"), 0, 0, 1, 4);
    auto *normal = new QPushButton("Normal");
    auto *def = new QPushButton("Default");
    def->setDefault(true);
    auto *checked = new QPushButton("Checked");
    checked->setCheckable(true);
    checked->setChecked(true);
    auto *off = new QPushButton("Disabled");
    off->setEnabled(false);
    grid->addWidget(normal, 1, 0);
    grid->addWidget(def, 1, 1);
    grid->addWidget(checked, 1, 2);
    grid->addWidget(off, 1, 3);

    grid->addWidget(new HelpLabel("CHECKS & <RADIOS>"), 2, 0, 1, 4);
    auto *c1 = new QCheckBox("Off");
    auto *c2 = new QCheckBox("On");
    c2->setChecked(true);
    auto *c3 = new QCheckBox("Partial");
    c3->setTristate(true);
    c3->setCheckState(Qt::PartiallyChecked);
    auto *c4 = new QCheckBox("Disabled");
    c4->setChecked(true);
    c4->setEnabled(false);
    grid->addWidget(c1, 3, 0);
    grid->addWidget(c2, 3, 1);
    grid->addWidget(c3, 3, 2);
    grid->addWidget(c4, 3, 3);
    auto *r1 = new QRadioButton("Radio");
    r1->setChecked(true);
    grid->addWidget(r1, 4, 0);
    grid->addWidget(new QRadioButton("Other"), 4, 1);

    grid->addWidget(new HelpLabel("INPUTS"), 5, 0, 1, 4);
    auto *combo = new QComboBox;
    combo->addItems({"Low", "Medium", "High"});
    combo->setCurrentIndex(1);
    auto *comboOff = new QComboBox;
    comboOff->addItem(stylizedIcon(":/img/images/screen.png", 1)->qicon, "Screen 1");
    comboOff->setEnabled(false);
    auto *spin = new QSpinBox;
    spin->setRange(0, 100);
    spin->setValue(42);
    spin->setFixedHeight(30);
    auto *dspin = new QDoubleSpinBox;
    dspin->setValue(1.5);
    dspin->setFixedHeight(30);
    grid->addWidget(combo, 6, 0);
    grid->addWidget(comboOff, 6, 1);
    grid->addWidget(spin, 6, 2);
    grid->addWidget(dspin, 6, 3);
    auto *edit = new QLineEdit("slice name");
    auto *editOff = new QLineEdit("read only");
    editOff->setEnabled(false);
    grid->addWidget(edit, 7, 0, 1, 2);
    grid->addWidget(editOff, 7, 2, 1, 2);
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setValue(60);
    auto *progress = new QProgressBar;
    progress->setValue(70);
    grid->addWidget(slider, 8, 0, 1, 2);
    grid->addWidget(progress, 8, 2, 1, 2);

    grid->addWidget(new HelpLabel("ICONS, COLOUR SETS 0-7"), 9, 0, 1, 4);
    auto *icons = new QHBoxLayout;
    for (int set = 0; set < kIconColorSetCount; ++set) {
        auto *b = new QToolButton;
        b->setObjectName(QStringLiteral("iconSet%1").arg(set));
        b->setIcon(stylizedIcon(QString::fromLatin1(kIcons[set]), set)->qicon);
        b->setIconSize(QSize(32, 32));
        b->setAutoRaise(true);
        icons->addWidget(b);
    }
    grid->addLayout(icons, 10, 0, 1, 4);

    auto *list = new QListWidget;
    list->addItems({"Slice 1", "Slice 2", "Mask", "Group"});
    list->setCurrentRow(1);
    list->setFixedHeight(90);
    grid->addWidget(list, 11, 0, 1, 2);
    auto *box = new QGroupBox("Clock");
    auto *boxLayout = new QVBoxLayout(box);
    auto *digits = new QLabel("12:34:56");
    QFont segment("Digital Dismay");
    segment.setPixelSize(23);
    digits->setFont(segment);
    boxLayout->addWidget(digits);
    auto *ui = new QLabel("Segoe UI stands in: ÄÖÜ ß é");
    boxLayout->addWidget(ui);
    grid->addWidget(box, 11, 2, 1, 2);
    top->resize(720, 640);
    return top;
}

} // namespace

TEST(StyleGallery, EveryThemeRendersTheStandardWidgets)
{
    setupApplicationStyle(0, false);
    const QString dir = QStringLiteral(KOVRA_ARTIFACT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    QMenu *menu = nullptr;
    std::unique_ptr<QWidget> gallery(buildGallery(&menu));
    gallery->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(gallery.get()));
    for (int t = 0; t < theme::kThemeCount; ++t) {
        SCOPED_TRACE(t);
        applyColorTheme(t);
        IconStylizer::restyleAll();
        // Widgets copied their icons; fetch them again as a theme change does.
        for (int set = 0; set < kIconColorSetCount; ++set) {
            auto *b = gallery->findChild<QToolButton *>(QStringLiteral("iconSet%1").arg(set));
            ASSERT_NE(b, nullptr);
            b->setIcon(stylizedIcon(QString::fromLatin1(kIcons[set]), set)->qicon);
        }
        QTest::qWait(50);
        const QImage shot = gallery->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        const QString path = dir + QStringLiteral("/gallery_theme%1.png").arg(t);
        EXPECT_TRUE(shot.save(path)) << path.toStdString();
        // The menu bar's empty area is drawn in the theme's control colour.
        EXPECT_EQ(QColor(shot.pixel(shot.width() - 5, 5)), theme::Control);

        menu->popup(gallery->mapToGlobal(QPoint(10, 40)));
        QTest::qWait(50);
        const QImage menuShot = menu->grab().toImage();
        menu->hide();
        EXPECT_TRUE(menuShot.save(dir + QStringLiteral("/menu_theme%1.png").arg(t)));
        EXPECT_EQ(QColor(menuShot.pixel(menuShot.width() / 2, menuShot.height() - 2)).name(),
                  theme::Control.name());
    }
    applyColorTheme(0);
    IconStylizer::deleteAll();
}
