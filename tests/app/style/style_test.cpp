/*
 * Checks the application's widget style by asking it directly for metrics, rectangles and sizes,
 * and by letting it paint into small off-screen images whose pixels are then compared with theme
 * colours. One style object is installed for the whole process and shared by the tests, and the
 * fixture goes back to theme 0 before each of them. Most calls pass a hand-filled style option and
 * no widget, so the outcome depends on that option, the palette and the theme alone. The last test
 * polishes real widgets instead.
 */
#include "app/style/appstyle.h"
#include "app/style/myproxystyle.h"
#include "app/style/theme.h"
#include "styletest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleOption>
#include <QTabBar>
#include <QToolButton>

using namespace kovra;

namespace {

// The static local runs the setup once, on first use, and later calls return the same pointer. A
// QApplication must already exist, because a style is installed on it.
MyProxyStyle *installedStyle()
{
    static MyProxyStyle *style = setupApplicationStyle(0, false);
    return style;
}

// Resets the theme before each test, since other tests in the same process may have left another
// one active. The style is only borrowed: the fixture never deletes it.
class Style : public ::testing::Test
{
protected:
    void SetUp() override
    {
        style = installedStyle();
        applyColorTheme(0);
    }
    MyProxyStyle *style = nullptr;
};

// Starts fully transparent, so an alpha of 0 after painting means that the style left that pixel
// alone.
QImage canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

TEST_F(Style, InstalledWithFusionBaseAndThemeFonts)
{
    EXPECT_EQ(QApplication::style(), style);
    // The base style is dereferenced next, so a null pointer has to stop the test here.
    ASSERT_NE(style->baseStyle(), nullptr);
    EXPECT_EQ(style->baseStyle()->objectName().toLower(), "fusion");
    EXPECT_EQ(theme::NormalFont.pixelSize(), 16);
    EXPECT_EQ(theme::BoldFont.pixelSize(), 16);
    EXPECT_EQ(theme::SmallFont.pixelSize(), 10);
    // 75 is QFont::Bold on the weight scale of Qt 5.
    EXPECT_EQ(theme::BoldFont.weight(), 75);
    EXPECT_EQ(theme::BoldFont.letterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_DOUBLE_EQ(theme::BoldFont.letterSpacing(), 1.0);
    EXPECT_EQ(QApplication::font().pixelSize(), 16);
    // The fixture has just applied theme 0, so this also shows that applying a theme reaches the
    // application palette.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), theme::ControlDark);
}

TEST_F(Style, PixelMetricsAndHints)
{
    struct Case
    {
        QStyle::PixelMetric metric;
        int value;
    };
    const Case cases[] = {
        {QStyle::PM_DefaultFrameWidth, 0}, {QStyle::PM_SpinBoxFrameWidth, 0},
        {QStyle::PM_MenuHMargin, 0},       {QStyle::PM_MenuVMargin, 0},
        {QStyle::PM_MenuPanelWidth, 0},    {QStyle::PM_MenuBarPanelWidth, 0},
        {QStyle::PM_MenuBarVMargin, 0},    {QStyle::PM_MenuBarHMargin, 0},
        {QStyle::PM_TabBarTabShiftHorizontal, 0}, {QStyle::PM_ToolBarFrameWidth, 0},
        {QStyle::PM_MenuBarItemSpacing, 4}, {QStyle::PM_ScrollBarExtent, 16},
        {QStyle::PM_MenuScrollerHeight, 16}, {QStyle::PM_ListViewIconSize, 16},
        {QStyle::PM_IndicatorWidth, 21},   {QStyle::PM_IndicatorHeight, 21},
        {QStyle::PM_SmallIconSize, 24},
    };
    // No option or widget is passed, so these values must hold without any context.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.metric);
        EXPECT_EQ(style->pixelMetric(c.metric), c.value);
    }
    EXPECT_EQ(style->styleHint(QStyle::SH_ComboBox_PopupFrameStyle), 0);
    // The button margin stands for metrics the style does not override: it has to match what the
    // base style answers.
    EXPECT_EQ(style->pixelMetric(QStyle::PM_ButtonMargin),
              style->baseStyle()->pixelMetric(QStyle::PM_ButtonMargin));
}

// The two buttons share the height, and an odd pixel goes to the lower one: a height of 25 gives
// 12 for up and 13 for down. The widths are expected values for a box 100 wide.
TEST_F(Style, SpinBoxButtonsFollowTheHeight)
{
    struct Case
    {
        int height;
        QSize button;
    };
    const Case cases[] = {{20, {16, 10}}, {40, {24, 20}}, {25, {16, 12}}, {26, {17, 13}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.height);
        QStyleOptionSpinBox opt;
        opt.rect = QRect(0, 0, 100, c.height);
        opt.frame = true;
        opt.buttonSymbols = QAbstractSpinBox::UpDownArrows;
        const QRect up = style->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxUp, nullptr);
        const QRect down = style->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxDown, nullptr);
        const QRect edit = style->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, nullptr);
        EXPECT_EQ(up.size(), c.button);
        EXPECT_EQ(down.size(), QSize(c.button.width(), c.height - c.height / 2));
        // The buttons reach two pixels beyond the right edge of the box. At height 20 the button
        // is 16 wide, so it starts at 86 and ends at 102. The edit field fills the space from 0 up
        // to that start.
        EXPECT_EQ(up.x(), 102 - c.button.width());
        EXPECT_EQ(down.top(), c.height / 2);
        EXPECT_EQ(edit, QRect(0, 0, up.x(), c.height));

        // Without buttons the up rectangle is empty, and the edit field takes the full width of
        // 100.
        opt.buttonSymbols = QAbstractSpinBox::NoButtons;
        EXPECT_TRUE(style->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxUp, nullptr).isEmpty());
        EXPECT_EQ(style->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, nullptr),
                  QRect(0, 0, 100, c.height));
    }
    QStyleOptionComboBox combo;
    combo.rect = QRect(0, 0, 120, 30);
    // The field is inset by 2 pixels at the left, top and bottom. Its width is 120 - 29 = 91, so
    // it ends at 93 and leaves 27 pixels on the right for the arrow.
    EXPECT_EQ(style->subControlRect(QStyle::CC_ComboBox, &combo, QStyle::SC_ComboBoxEditField, nullptr),
              QRect(2, 2, 120 - 29, 26));
    QStyleOptionSpinBox rtl;
    rtl.rect = QRect(0, 0, 100, 20);
    rtl.direction = Qt::RightToLeft;
    // Right-to-left layout mirrors the rectangle inside the box. The button at 86 with width 16
    // moves to 100 - 86 - 16 = -2, which keeps the two-pixel overhang, now on the left.
    EXPECT_EQ(style->subControlRect(QStyle::CC_SpinBox, &rtl, QStyle::SC_SpinBoxUp, nullptr).x(), -2);
}

// The style tells the cases apart by the widget it is given: one inside a file dialog, one
// elsewhere, or none.
TEST_F(Style, MenuItemsAreCompactOnlyInsideFileDialogs)
{
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The combo boxes are declared after their parents, so they are destroyed first. In the other
    // order the parent would try to delete a child that lives on the stack.
    QComboBox inDialog(&dialog);
    QWidget plain;
    QComboBox elsewhere(&plain);
    QStyleOptionMenuItem opt;
    opt.rect = QRect(0, 0, 100, 20);
    opt.text = "Item";
    // The base style's answer is taken as the reference, so the expected width does not depend on
    // the font in use.
    const QSize base = style->baseStyle()->sizeFromContents(QStyle::CT_MenuItem, &opt, QSize(60, 16), &plain);
    EXPECT_EQ(style->sizeFromContents(QStyle::CT_MenuItem, &opt, QSize(60, 16), &inDialog).height(), 24);
    EXPECT_EQ(style->sizeFromContents(QStyle::CT_MenuItem, &opt, QSize(60, 16), &elsewhere),
              QSize(base.width() + 16, 32));
    // With no widget there is nothing to tell the place of the menu, and the base size comes back
    // unchanged.
    EXPECT_EQ(style->sizeFromContents(QStyle::CT_MenuItem, &opt, QSize(60, 16), nullptr),
              style->baseStyle()->sizeFromContents(QStyle::CT_MenuItem, &opt, QSize(60, 16), nullptr));
    EXPECT_EQ(style->sizeFromContents(QStyle::CT_MenuBarItem, &opt, QSize(60, 16), nullptr).height(), 46);
    QStyleOptionComboBox combo;
    // Only the width is compared: the style adds 32 pixels to what the base style returns.
    EXPECT_EQ(style->sizeFromContents(QStyle::CT_ComboBox, &combo, QSize(60, 16), &elsewhere).width(),
              style->baseStyle()->sizeFromContents(QStyle::CT_ComboBox, &combo, QSize(60, 16), &elsewhere).width() + 32);
}

TEST_F(Style, LastTabHasNoGapAndSelectedTabHasANotch)
{
    // Paints one tab, 60 by 46 pixels, for the given position in the bar and returns the image.
    auto drawTab = [&](QStyleOptionTab::TabPosition position, bool selected) {
        QImage image = canvas(60, 46);
        QStyleOptionTab opt;
        opt.rect = image.rect();
        opt.position = position;
        opt.state = QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
        opt.palette = QApplication::palette();
        QPainter p(&image);
        style->drawControl(QStyle::CE_TabBarTab, &opt, &p, nullptr);
        return image;
    };
    const QRgb control = theme::Control.rgba();
    const QRgb selected = theme::Selected.rgba();
    // A tab followed by another one leaves its last two columns, 58 and 59, unpainted, which forms
    // the gap between neighbours. Column 57 is still covered.
    for (auto pos : {QStyleOptionTab::Beginning, QStyleOptionTab::Middle}) {
        const QImage middle = drawTab(pos, false);
        EXPECT_EQ(middle.pixel(57, 20), control);
        EXPECT_EQ(qAlpha(middle.pixel(58, 20)), 0);
        EXPECT_EQ(qAlpha(middle.pixel(59, 20)), 0);
        EXPECT_EQ(qAlpha(middle.pixel(30, 45)), 0); // 2 px gap at the bottom
    }
    // With no tab to the right the gap would be wasted, so the face reaches the last column, 59. A
    // single tab counts as a last one.
    for (auto pos : {QStyleOptionTab::End, QStyleOptionTab::OnlyOneTab}) {
        const QImage last = drawTab(pos, false);
        EXPECT_EQ(last.pixel(59, 20), control);
    }
    const QImage current = drawTab(QStyleOptionTab::Middle, true);
    EXPECT_EQ(current.pixel(10, 20), selected);
    // Column 29 is next to the middle of the 60 pixel width, and row 42 lies just above the bottom
    // gap, so the notch is cut into the tab's own face.
    EXPECT_EQ(current.pixel(29, 42), theme::ControlDark.rgba()); // the notch under the middle
}

TEST_F(Style, CheckBoxCrossStaysInsideTheInsetBox)
{
    QImage image = canvas(21, 21);
    QStyleOptionButton opt;
    opt.rect = image.rect();
    opt.state = QStyle::State_Enabled | QStyle::State_On;
    opt.palette = QApplication::palette();
    {
        QPainter p(&image);
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, nullptr);
    }
    const QRgb control = theme::Control.rgba();
    // The cross uses the text colour of the option's palette, not a colour read from the theme
    // directly.
    const QRgb text = opt.palette.color(QPalette::WindowText).rgba();
    // The diagonals pass through these border pixels unless clipped.
    for (QPoint border : {QPoint(2, 2), QPoint(3, 3), QPoint(18, 18), QPoint(17, 3), QPoint(3, 17)})
        EXPECT_EQ(image.pixel(border), control) << border.x() << "," << border.y();
    // Both diagonals cross at (10, 10), the centre of the 21 pixel box, and (5, 5) lies on one of
    // them inside the inset area. These two pixels prove that clipping did not remove the cross
    // itself.
    EXPECT_EQ(image.pixel(10, 10), text);
    EXPECT_EQ(image.pixel(5, 5), text);

    // A new canvas is needed, or the cross from the checked state could still show in the centre.
    image = canvas(21, 21);
    opt.state = QStyle::State_Enabled | QStyle::State_NoChange;
    {
        QPainter p(&image);
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, nullptr);
    }
    // In the partly checked state the rim keeps the face colour while the centre is filled with
    // something else.
    EXPECT_EQ(image.pixel(2, 10), control);
    EXPECT_NE(image.pixel(10, 10), control);
}

TEST_F(Style, DisabledFacesUseThePatternedBrush)
{
    // Runs the given drawing code on a fresh canvas and samples row 15 from column 4 to 35, which
    // makes 32 pixels away from the left and right edges. Returns how many are exactly the Control
    // colour and how many are not.
    auto faces = [&](auto draw) {
        QImage image = canvas(40, 30);
        {
            QPainter p(&image);
            draw(&p, image.rect());
        }
        int controlPixels = 0, other = 0;
        for (int x = 4; x < 36; ++x) {
            (image.pixel(x, 15) == theme::Control.rgba() ? controlPixels : other)++;
        }
        return std::make_pair(controlPixels, other);
    };
    QPalette pal = QApplication::palette();
    // Brushes asked for by role alone come from the palette's current group. Clearing the enabled
    // flag in the option does not switch that group, so it is set here.
    pal.setCurrentColorGroup(QPalette::Disabled);
    auto disabledButton = faces([&](QPainter *p, QRect r) {
        QStyleOptionButton opt;
        opt.rect = r;
        opt.state = QStyle::State_None;
        opt.palette = pal;
        style->drawControl(QStyle::CE_PushButton, &opt, p, nullptr);
    });
    // Some pixels must carry the colour and more than 4 must not. A solid face would fail the
    // second check, and an unpainted one the first.
    EXPECT_GT(disabledButton.first, 0);
    EXPECT_GT(disabledButton.second, 4) << "a Dense4 pattern leaves gaps";
    auto enabledButton = faces([&](QPainter *p, QRect r) {
        QStyleOptionButton opt;
        opt.rect = r;
        opt.state = QStyle::State_Enabled;
        opt.palette = QApplication::palette();
        style->drawControl(QStyle::CE_PushButton, &opt, p, nullptr);
    });
    // The counterpart: an enabled button has a solid brush and no label here, so all 32 samples
    // are the Control colour.
    EXPECT_EQ(enabledButton.second, 0);
    auto disabledTabCombo = faces([&](QPainter *p, QRect r) {
        QStyleOptionComboBox opt;
        opt.rect = r;
        opt.state = QStyle::State_None;
        opt.palette = pal;
        style->drawComplexControl(QStyle::CC_ComboBox, &opt, p, nullptr);
    });
    EXPECT_GT(disabledTabCombo.second, 4);
}

// Fixes the order of precedence: pressed or checked wins over hovered, and keyboard focus looks
// the same as hovering. The last row sets both On and MouseOver to prove the first point.
TEST_F(Style, PushedAndHoveredButtonsTakeTheirRoles)
{
    struct Case
    {
        QStyle::State state;
        QColor expected;
    };
    const Case cases[] = {
        {QStyle::State_Enabled, theme::Control},
        {QStyle::State_Enabled | QStyle::State_MouseOver, theme::Hovered},
        {QStyle::State_Enabled | QStyle::State_HasFocus, theme::Hovered},
        {QStyle::State_Enabled | QStyle::State_Sunken, theme::Selected},
        {QStyle::State_Enabled | QStyle::State_On | QStyle::State_MouseOver, theme::Selected},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.name().toStdString());
        QImage image = canvas(40, 40);
        QStyleOptionButton opt;
        opt.rect = image.rect();
        opt.state = c.state;
        opt.palette = QApplication::palette();
        // Marks the button as a dialog's default, which adds a lighter strip along its top.
        opt.features = QStyleOptionButton::DefaultButton;
        {
            QPainter p(&image);
            style->drawControl(QStyle::CE_PushButton, &opt, &p, nullptr);
        }
        EXPECT_EQ(image.pixel(20, 30), c.expected.rgba());
        EXPECT_EQ(image.pixel(20, 3), theme::lighter(c.expected, 150).rgba()); // default strip, 8 px
        // The strip covers rows 0 to 7. Row 3 lies inside it, and row 8 is the first one to show
        // the plain face again.
        EXPECT_EQ(image.pixel(20, 8), c.expected.rgba());
    }
}

TEST_F(Style, PolishSetsFocusFontsAndFileDialogOption)
{
    QSpinBox spin;
    QTabBar tabs;
    QPushButton push;
    QToolButton tool;
    // Widgets are normally polished when first shown. These are never shown, so the style's polish
    // step has to be triggered by hand.
    spin.ensurePolished();
    tabs.ensurePolished();
    push.ensurePolished();
    tool.ensurePolished();
    EXPECT_EQ(spin.focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(tabs.focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(push.font().weight(), 75);
    EXPECT_EQ(tool.font().weight(), 75);
    EXPECT_EQ(tabs.font().letterSpacing(), 1.0);

    {
        QFileDialog dialog;
        style->polish(&dialog);
        // With the flag off, polishing must leave the dialog's own setting alone.
        EXPECT_FALSE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    }
    style->dontUseNativeDialogs = true;
    {
        // A new dialog is used for the second half, so the option cannot stem from the first one.
        QFileDialog dialog;
        dialog.ensurePolished();
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    }
    // The flag sits on the style object shared by all tests, so it must be switched off again.
    style->dontUseNativeDialogs = false;
}
