/*
 * Checks the colour themes, the helpers that mix colours and clip painting, and the fonts.
 * Applying a theme index changes global colours, the application palette and the object that
 * publishes the colours as properties, and the tests compare these places with a table of expected
 * values. The theme stays active after a test ends, so each colour test applies the one it needs
 * first. The remaining tests work on plain values, small images or fonts.
 */
#include "app/style/appstyle.h"
#include "app/style/theme.h"
#include "styletest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>

using namespace kovra;

namespace {

// One row of expected values. The strings are in the lower-case #rrggbb form that QColor::name()
// returns, because they are compared as text, and rows are filled by position, so the field order
// matters.
struct ThemeColours
{
    int index;
    const char *selected, *activepoint, *control, *uiText, *hovered, *uiTextDim, *controlDark;
    // Palette colours derived from them: UIText lighter 120; ControlDark to
    // Control at 0.33; UIText to ControlDark at 0.5 (channels truncated).
    const char *highlightedText, *mid, *midlight;
};

const ThemeColours kThemes[] = {
    {0, "#a93326", "#248a3f", "#223a54", "#b4b4b4", "#33577e", "#787878", "#111d2a", "#d8d8d8", "#162637", "#62686f"},
    {1, "#82524d", "#426c4d", "#2f3b47", "#b4b4b4", "#47586a", "#787878", "#181d23", "#d8d8d8", "#1f262e", "#66686b"},
    {2, "#632d27", "#183f22", "#151d26", "#b4b4b4", "#1f2c39", "#787878", "#0a0f13", "#d8d8d8", "#0d1319", "#5f6163"},
    {3, "#873339", "#828282", "#3c3c3c", "#e6e6e6", "#5a5a5a", "#999999", "#1e1e1e", "#ffffff", "#272727", "#828282"},
    {4, "#87232a", "#278f85", "#33261b", "#b4b4b4", "#4d3929", "#787878", "#1a130e", "#d8d8d8", "#221912", "#676361"},
};

// The half variants keep the colour and only lower the alpha to 128.
QColor half(const char *hex)
{
    QColor c(hex);
    c.setAlpha(128);
    return c;
}

} // namespace

TEST(ColorTheme, FiveThemesGiveTheirColoursAndPalette)
{
    for (const ThemeColours &t : kThemes) {
        SCOPED_TRACE(t.index);
        // The spy has to exist before the theme is applied, or it would miss the signal. A new one
        // per round starts from zero, so exactly one signal is required for each change.
        QSignalSpy spy(COLORS::instance(), &COLORS::styleChanged);
        applyColorTheme(t.index);
        EXPECT_EQ(spy.count(), 1);

        EXPECT_EQ(theme::Selected.name(), t.selected);
        EXPECT_EQ(theme::Activepoint.name(), t.activepoint);
        EXPECT_EQ(theme::Control.name(), t.control);
        EXPECT_EQ(theme::UIText.name(), t.uiText);
        EXPECT_EQ(theme::Hovered.name(), t.hovered);
        EXPECT_EQ(theme::UITextDim.name(), t.uiTextDim);
        EXPECT_EQ(theme::ControlDark.name(), t.controlDark);
        EXPECT_EQ(theme::SelectedHalf, half(t.selected));
        EXPECT_EQ(theme::ActivepointHalf, half(t.activepoint));
        EXPECT_EQ(theme::HoveredHalf, half(t.hovered));
        EXPECT_EQ(theme::ControlHalf, half(t.control));
        EXPECT_EQ(theme::UITextDimHalf, half(t.uiTextDim));
        EXPECT_EQ(theme::ControlPatternBrush.color().name(), t.control);
        EXPECT_EQ(theme::ControlPatternBrush.style(), Qt::Dense4Pattern);

        // Fetched after the theme change, because the returned palette is a copy and would not
        // follow later changes.
        const QPalette p = QApplication::palette();
        // Expected brush of one palette entry. Colour and fill style are listed separately, as a
        // patterned brush can have the same colour as a solid one.
        struct Role
        {
            QPalette::ColorGroup group;
            QPalette::ColorRole role;
            QColor color;
            Qt::BrushStyle style;
        };
        const QColor control(t.control), dark(t.controlDark), text(t.uiText), hovered(t.hovered);
        // Patterned brushes mark what is not active. Disabled entries use Dense4, while the
        // Inactive group mixes both: Button is patterned and Base stays solid. Shadow and Dark are
        // patterned even in the Active group, and disabled text roles take the dim text colour.
        const Role roles[] = {
            {QPalette::Active, QPalette::Base, control, Qt::SolidPattern},
            {QPalette::Active, QPalette::AlternateBase, half(t.control), Qt::SolidPattern},
            {QPalette::Active, QPalette::Highlight, hovered, Qt::SolidPattern},
            {QPalette::Active, QPalette::Link, QColor(t.selected), Qt::SolidPattern},
            {QPalette::Active, QPalette::Button, control, Qt::SolidPattern},
            {QPalette::Active, QPalette::Window, dark, Qt::SolidPattern},
            {QPalette::Active, QPalette::Light, hovered, Qt::SolidPattern},
            {QPalette::Active, QPalette::Text, text, Qt::SolidPattern},
            {QPalette::Active, QPalette::WindowText, text, Qt::SolidPattern},
            {QPalette::Active, QPalette::ButtonText, text, Qt::SolidPattern},
            {QPalette::Active, QPalette::HighlightedText, QColor(t.highlightedText), Qt::SolidPattern},
            {QPalette::Active, QPalette::Mid, QColor(t.mid), Qt::SolidPattern},
            {QPalette::Active, QPalette::Midlight, QColor(t.midlight), Qt::SolidPattern},
            {QPalette::Active, QPalette::Shadow, control, Qt::Dense4Pattern},
            {QPalette::Active, QPalette::Dark, control, Qt::Dense6Pattern},
            {QPalette::Disabled, QPalette::Dark, control, Qt::Dense6Pattern},
            {QPalette::Disabled, QPalette::Button, control, Qt::Dense4Pattern},
            {QPalette::Disabled, QPalette::Base, control, Qt::Dense4Pattern},
            {QPalette::Disabled, QPalette::Highlight, hovered, Qt::Dense4Pattern},
            {QPalette::Inactive, QPalette::Button, control, Qt::Dense4Pattern},
            {QPalette::Inactive, QPalette::Base, control, Qt::SolidPattern},
            {QPalette::Disabled, QPalette::Window, dark, Qt::Dense4Pattern},
            {QPalette::Disabled, QPalette::Text, QColor(t.uiTextDim), Qt::Dense4Pattern},
            {QPalette::Disabled, QPalette::ButtonText, QColor(t.uiTextDim), Qt::Dense4Pattern},
            {QPalette::Disabled, QPalette::WindowText, QColor(t.uiTextDim), Qt::Dense4Pattern},
            {QPalette::Disabled, QPalette::HighlightedText, QColor(t.uiTextDim), Qt::Dense4Pattern},
        };
        for (const Role &r : roles) {
            SCOPED_TRACE(testing::Message() << "group " << r.group << " role " << r.role);
            EXPECT_EQ(p.brush(r.group, r.role).color(), r.color);
            EXPECT_EQ(p.brush(r.group, r.role).style(), r.style);
        }
    }
}

TEST(ColorTheme, ThemeThreeHighlightsInPureWhite)
{
    // Lightening 230 by 120 percent gives 276, which is above the channel limit of 255, so the
    // highlighted text ends up as pure white.
    applyColorTheme(3);
    EXPECT_EQ(QApplication::palette().color(QPalette::HighlightedText).name(), "#ffffff");
}

TEST(ColorTheme, OutOfRangeKeepsPrimariesButResetsTextAndDerived)
{
    // Theme 3 is the starting point because its text grey is 230, not the default 180, so a reset
    // of the text colour can be told apart from a value that was simply kept.
    applyColorTheme(3);
    QSignalSpy spy(COLORS::instance(), &COLORS::styleChanged);
    // The themes run from 0 to 4, so this takes one value below, the first one above and one far
    // outside.
    for (int index : {-1, 5, 99}) {
        SCOPED_TRACE(index);
        applyColorTheme(index);
        EXPECT_EQ(theme::Selected.name(), "#873339");
        EXPECT_EQ(theme::Control.name(), "#3c3c3c");
        EXPECT_EQ(theme::Activepoint.name(), "#828282");
        // The text colours fall back to 180 and 120 while the three colours above keep theme 3.
        // The palette check confirms that the reset is passed on to the widgets.
        EXPECT_EQ(theme::UIText, QColor(180, 180, 180));
        EXPECT_EQ(theme::UITextDim.name(), "#787878");
        EXPECT_EQ(QApplication::palette().color(QPalette::Text), QColor(180, 180, 180));
    }
    // An unknown index still announces a change, once per call. The spy was created after theme 3
    // was applied, so that call is not counted.
    EXPECT_EQ(spy.count(), 3);
}

// Applies each theme twice. If a theme were computed from the colours currently in force, the
// second call would shift them further and the names would no longer match the table.
TEST(ColorTheme, ReapplyingStartsFromTheBaseColours)
{
    applyColorTheme(1);
    applyColorTheme(1);
    EXPECT_EQ(theme::Selected.name(), "#82524d");
    applyColorTheme(2);
    applyColorTheme(2);
    EXPECT_EQ(theme::Control.name(), "#151d26");
}

TEST(ColorTheme, ColorsObjectPublishesTheCurrentTheme)
{
    applyColorTheme(4);
    // The values are read by property name through the meta-object. A misspelt or missing property
    // gives an invalid variant and so a colour that does not match.
    QObject *c = COLORS::instance();
    EXPECT_EQ(c->property("Selected").value<QColor>().name(), "#87232a");
    EXPECT_EQ(c->property("Hovered").value<QColor>().name(), "#4d3929");
    EXPECT_EQ(c->property("Control").value<QColor>().name(), "#33261b");
    EXPECT_EQ(c->property("Activepoint").value<QColor>().name(), "#278f85");
    EXPECT_EQ(c->property("UIText").value<QColor>().name(), "#b4b4b4");
    EXPECT_EQ(c->property("Font").value<QFont>(), theme::NormalFont);
    // The same object must be returned each time, because listeners connect to it and expect later
    // theme changes from it.
    EXPECT_EQ(COLORS::instance(), c);
    // Leaves theme 0 active for the tests that follow.
    applyColorTheme(0);
}

// Each channel is from + (to - from) * t with the fraction cut off. In the second case red is 255
// - 255 * 0.33 = 170.85, giving 170, and blue is 3 * 0.33 = 0.99, giving 0. The source alpha of 7
// is dropped and the result is opaque. With t at 0 or 1 an end colour comes back exactly.
TEST(MixColors, TruncatesEachChannelAndIsOpaque)
{
    struct Case
    {
        QColor from, to;
        float t;
        QColor expected;
    };
    const Case cases[] = {
        {QColor(0, 0, 0), QColor(255, 255, 255), 0.5f, QColor(127, 127, 127)},
        {QColor(255, 10, 0, 7), QColor(0, 20, 3), 0.33f, QColor(170, 13, 0, 255)},
        {QColor(17, 29, 42), QColor(34, 58, 84), 0.33f, QColor(22, 38, 55)},
        {QColor(10, 10, 10), QColor(200, 100, 0), 0.0f, QColor(10, 10, 10)},
        {QColor(10, 10, 10), QColor(200, 100, 0), 1.0f, QColor(200, 100, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.name().toStdString());
        EXPECT_EQ(mixColors(c.from, c.to, c.t), c.expected);
    }
}

// Sets the clip, then fills the whole image, so a pixel that stays transparent was cut off by the
// clip. The first half uses the default area, the second an explicit rectangle.
TEST(RoundedClip, CutsTheCornersOnly)
{
    QImage image(20, 10, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        clipToRoundedRect(&p);
        p.fillRect(image.rect(), Qt::white);
    }
    // The limit is below half alpha, not zero, so an antialiased corner may keep a faint trace of
    // white.
    for (QPoint corner : {QPoint(0, 0), QPoint(19, 0), QPoint(0, 9), QPoint(19, 9)})
        EXPECT_LT(qAlpha(image.pixel(corner)), 128) << corner.x() << "," << corner.y();
    // Three of these points lie on the edges between the corners, which shows that only the
    // corners are removed. qRgb has full alpha, so they must be completely covered.
    for (QPoint inside : {QPoint(10, 0), QPoint(0, 5), QPoint(10, 5), QPoint(19, 5)})
        EXPECT_EQ(image.pixel(inside), qRgb(255, 255, 255)) << inside.x() << "," << inside.y();

    // Cleared again, since white left over from the first half would hide what the second clip
    // does.
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        // The rectangle spans x from 5 to 15 and y from 2 to 8. The point (2, 5) is left of it and
        // stays empty, and (10, 5) is inside and gets filled.
        clipToRoundedRect(&p, QRectF(5, 2, 10, 6));
        p.fillRect(image.rect(), Qt::white);
    }
    EXPECT_EQ(qAlpha(image.pixel(2, 5)), 0);
    EXPECT_EQ(image.pixel(10, 5), qRgb(255, 255, 255));
}

TEST(StyleFonts, ShippedFontsStandInForTheNamedFamilies)
{
    // Loading comes first and must succeed, because the checks below are about the loaded fonts.
    ASSERT_TRUE(loadStyleFonts());
    struct Case
    {
        const char *asked;
        QString expected;
    };
    const Case cases[] = {
        {"Segoe UI", uiFontFamily()},
        {"Lucida Console", monospaceFontFamily()},
        {"Digital Dismay", segmentFontFamily()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked);
        QFont font(QString::fromLatin1(c.asked));
        font.setPixelSize(16);
        // QFontInfo reports the family actually used, whereas QFont::family() would only repeat
        // the name that was asked for.
        EXPECT_EQ(QFontInfo(font).family(), c.expected);
    }
    QFontDatabase db;
    EXPECT_TRUE(db.families().contains(segmentFontFamily()));
}

// Sizes derived from the theme's fonts count in pixels, whichever unit the
// font was given in: a point size read from a pixel-sized font is -1.
TEST(StyleFonts, ResizedFontsCountInPixels)
{
    // A font given in points has no pixel size of its own, so QFontInfo supplies the size it
    // resolves to on this screen. The expected value is built from that instead of a fixed number,
    // which would depend on the screen's resolution.
    QFont points(QStringLiteral("Segoe UI"));
    points.setPointSizeF(12);
    const int resolved = QFontInfo(points).pixelSize();
    // Keeps the case that subtracts 2 clear of the lower limit of one pixel, so it tests the
    // subtraction and not the limit.
    ASSERT_GT(resolved, 3);
    struct Case
    {
        const char *what;
        QFont font;
        int by;
        int pixels;
    };
    // Copies the theme's font but fixes its size, so the expected results, 16 - 3 = 13 and 16 + 2
    // = 18, do not depend on the theme. The tiny font would reach 2 - 5 = -3 and has to stop at 1.
    QFont normal = theme::NormalFont;
    normal.setPixelSize(16);
    QFont tiny = normal;
    tiny.setPixelSize(2);
    const Case cases[] = {
        {"smaller than a pixel size", normal, -3, 13},
        {"larger than a pixel size", normal, 2, 18},
        {"from a point size as it resolves", points, -2, resolved - 2},
        {"never below one pixel", tiny, -5, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QFont f = theme::resizedFont(c.font, c.by);
        EXPECT_EQ(f.pixelSize(), c.pixels);
        // Only the size may change: family and weight are carried over from the font passed in.
        EXPECT_EQ(f.family(), c.font.family());
        EXPECT_EQ(f.weight(), c.font.weight());
    }
}
