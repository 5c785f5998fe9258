/*
 * Checks that the colour editor keeps its RGB, HSL and text views and its parameter in step. Edits
 * are simulated on a slider or the text field; the editor turns them into one ARGB word, writes it
 * to the parameter and refreshes the other views. Changes made to the parameter from outside
 * travel the opposite way, until detach() cuts the link in both directions. The fixture logs each
 * reported write, so that superfluous ones show up.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/coloreditor.h"
#include "params/widgets/editors.h"
#include "params/widgets/slider.h"

namespace {

struct ColorFixture
{
    // The stored value is an ARGB word or a QColor.
    explicit ColorFixture(const QVariant &stored)
        : parameter(QStringLiteral("Tint"), Parameter::TYPE_COLOR, true, stored,
                    [this](const QVariant &v) { writes << v.toUInt(); })
        , editor(&host, &parameter)
    {
    }
    // The order of these members matters: the log must exist before the callback can use it, and
    // host and parameter before the editor that receives their addresses. In reverse, the editor
    // is destroyed first, so neither its host nor its parameter is gone while it still refers to
    // them.
    QList<uint> writes;
    QWidget host;
    Parameter parameter;
    ColorEditorWidget editor;

    QList<int> rgba() const
    {
        return {qRound(editor.redSlider->currentValue()), qRound(editor.greenSlider->currentValue()),
                qRound(editor.blueSlider->currentValue()),
                qRound(editor.alphaSlider->currentValue())};
    }
    QList<int> hsl() const
    {
        return {qRound(editor.hueSlider->currentValue()),
                qRound(editor.saturationSlider->currentValue()),
                qRound(editor.lightnessSlider->currentValue())};
    }
    // Setting the text from code does not finish an edit, so the signal that marks the end of
    // typing is emitted by hand.
    void type(const QString &text)
    {
        editor.textEdit->setText(text);
        emit editor.textEdit->editingFinished();
    }
    // The value has to be set first, as the signal carries just the slider and a listener finds
    // the new value there.
    void move(Slider *slider, double v)
    {
        slider->setValue(v);
        emit slider->value_change(slider);
    }
};

TEST(ColorEditor, ShowsTheParameterInAllThreeViews)
{
    ColorFixture f(0x80FF0000u);
    EXPECT_EQ(f.editor.widgetType(), 4);
    EXPECT_EQ(f.editor.captionLabel->text(), QStringLiteral("Tint:"));
    EXPECT_EQ(f.rgba(), (QList<int>{255, 0, 0, 128}));
    EXPECT_EQ(f.hsl(), (QList<int>{0, 255, 128}));
    // A colour coming from the parameter is shown without its alpha, here 0x80; a slider edit
    // instead writes all eight digits into the text.
    EXPECT_EQ(f.editor.textEdit->text(), QStringLiteral("#ff0000"));
    EXPECT_EQ(f.editor.redSlider->maximum, 255);
    EXPECT_EQ(f.editor.hueSlider->maximum, 359);
    EXPECT_TRUE(f.editor.redSlider->integerMode);
    EXPECT_EQ(f.editor.hueSlider->label, QStringLiteral("Hue"));
    EXPECT_TRUE(f.writes.isEmpty());
}

// Edits through each view, and what they write and show.
TEST(ColorEditor, RoundTripTable)
{
    struct Case
    {
        const char *what;
        QVariant start;
        std::function<void(ColorFixture &)> edit;
        uint written; // 0 = nothing written
        const char *text;
        QList<int> rgba;
    };
    // Typed text is read as alpha first, so #20304050 has alpha 0x20, while six digits, three
    // digits or a name mean an opaque colour and replace an alpha of 0x80 by 0xFF. The hue row
    // gives 01FF01 instead of 00FF00 because lightness 128 lies just above half of 255, which
    // leaves 1 in red and blue.
    const Case cases[] = {
        {"alpha slider", 0x80FF0000u, [](ColorFixture &f) { f.move(f.editor.alphaSlider, 64); },
         0x40FF0000u, "#40ff0000", {255, 0, 0, 64}},
        {"green slider", 0xFF000000u, [](ColorFixture &f) { f.move(f.editor.greenSlider, 200); },
         0xFF00C800u, "#ff00c800", {0, 200, 0, 255}},
        {"hue slider keeps alpha", 0x80FF0000u,
         [](ColorFixture &f) { f.move(f.editor.hueSlider, 120); }, 0x8001FF01u, "#8001ff01",
         {1, 255, 1, 128}},
        {"hsl lightness", 0xFFFF0000u,
         [](ColorFixture &f) { f.move(f.editor.lightnessSlider, 255); }, 0xFFFFFFFFu, "#ffffffff",
         {255, 255, 255, 255}},
        {"hex with blanks", 0x80FF0000u, [](ColorFixture &f) { f.type(QStringLiteral("  #00ff00 ")); },
         0xFF00FF00u, "  #00ff00 ", {0, 255, 0, 255}},
        {"hex with alpha", 0xFF000000u, [](ColorFixture &f) { f.type(QStringLiteral("#20304050")); },
         0x20304050u, "#20304050", {0x30, 0x40, 0x50, 0x20}},
        {"short hex", 0xFF000000u, [](ColorFixture &f) { f.type(QStringLiteral("#f0a")); },
         0xFFFF00AAu, "#f0a", {255, 0, 170, 255}},
        {"svg name", 0x80000000u, [](ColorFixture &f) { f.type(QStringLiteral("red")); },
         0xFFFF0000u, "red", {255, 0, 0, 255}},
        {"same colour writes nothing", 0xFFFF0000u,
         [](ColorFixture &f) { f.type(QStringLiteral("#ff0000")); }, 0, "#ff0000",
         {255, 0, 0, 255}},
        // A typo is refused: nothing written, the sliders keep the colour.
        {"typo in a name", 0x80FF0000u, [](ColorFixture &f) { f.type(QStringLiteral("rde")); }, 0,
         "rde", {255, 0, 0, 128}},
        {"typo in hex", 0x80FF0000u, [](ColorFixture &f) { f.type(QStringLiteral("#00ff0g")); },
         0, "#00ff0g", {255, 0, 0, 128}},
        {"empty text", 0x80FF0000u, [](ColorFixture &f) { f.type(QStringLiteral("   ")); }, 0,
         "   ", {255, 0, 0, 128}},
        // A colour stored as a QColor shows as that colour, not as black.
        {"QColor shown", QColor::fromRgba(0x80FF0000u), [](ColorFixture &) {}, 0, "#ff0000",
         {255, 0, 0, 128}},
        {"QColor, same colour writes nothing", QColor(Qt::red),
         [](ColorFixture &f) { f.type(QStringLiteral("#ff0000")); }, 0, "#ff0000",
         {255, 0, 0, 255}},
        {"QColor, alpha slider", QColor::fromRgba(0x80FF0000u),
         [](ColorFixture &f) { f.move(f.editor.alphaSlider, 64); }, 0x40FF0000u, "#40ff0000",
         {255, 0, 0, 64}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ColorFixture f(c.start);
        c.edit(f);
        // Since 0 marks a row without a write, a row cannot expect the word 0, fully transparent
        // black, as its result.
        if (c.written) {
            // Exactly one entry: refreshing the other views after an edit must not send further
            // writes back to the parameter.
            EXPECT_EQ(f.writes, QList<uint>{c.written});
            EXPECT_EQ(f.parameter.toUInt(), c.written);
        } else {
            EXPECT_TRUE(f.writes.isEmpty());
            EXPECT_EQ(f.parameter.value(), c.start);
        }
        EXPECT_EQ(f.editor.textEdit->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(f.rgba(), c.rgba);
        // Edits outside the HSL view move the HSL sliders too; an HSL edit
        // keeps what the user set there.
        int h, s, l;
        // QColor reports hue -1 for greys, which the slider cannot show, hence the lower limit of
        // 0 below.
        QColor(c.rgba[0], c.rgba[1], c.rgba[2]).getHsl(&h, &s, &l);
        // The start of the row's name selects the check, so renaming a row can change what is
        // tested. White on its own has saturation 0, but after the lightness edit the slider must
        // still show the 255 it had before.
        if (QString::fromLatin1(c.what).startsWith(QLatin1String("hsl")))
            EXPECT_EQ(f.hsl(), (QList<int>{0, 255, 255}));
        else if (!QString::fromLatin1(c.what).startsWith(QLatin1String("hue")))
            EXPECT_EQ(f.hsl(), (QList<int>{qMax(h, 0), s, l}));
    }
}

TEST(ColorEditor, OutsideChangesAndEcho)
{
    ColorFixture f(0x80FF0000u);
    // Goes in as a QColor and next as a plain word; the sliders have to follow both forms.
    f.parameter.setValue(QVariant(QColor::fromRgba(0x40506070u)));
    EXPECT_EQ(f.rgba(), (QList<int>{0x50, 0x60, 0x70, 0x40}));
    EXPECT_EQ(f.editor.textEdit->text(), QStringLiteral("#506070"));
    f.parameter.setValue(uint(0xFF102030u));
    EXPECT_EQ(f.rgba(), (QList<int>{0x10, 0x20, 0x30, 255}));
    EXPECT_EQ(f.editor.textEdit->text(), QStringLiteral("#102030"));

    // A change to the word the sliders show leaves the text alone.
    f.editor.textEdit->setText(QStringLiteral("typed"));
    // Blue 0x40 turns 0xFF102030 into 0xFF102040, the same word that is set from outside below.
    f.move(f.editor.blueSlider, 0x40);
    f.editor.textEdit->setText(QStringLiteral("kept"));
    f.parameter.setValue(uint(0xFF102040u));
    EXPECT_EQ(f.editor.textEdit->text(), QStringLiteral("kept"));

    f.editor.detach();
    f.parameter.setValue(uint(0xFF000000u));
    f.move(f.editor.redSlider, 1);
    f.type(QStringLiteral("blue"));
    EXPECT_EQ(f.parameter.toUInt(), 0xFF000000u);
    // Red is 1 because the test moved that slider itself. Green and blue still date from before
    // detach(), so neither the black parameter nor the typed name reached the sliders.
    EXPECT_EQ(f.rgba(), (QList<int>{1, 0x20, 0x40, 255}));
}

TEST(ColorEditor, ModesShowTheirViews)
{
    ColorFixture f(0xFF000000u);
    f.host.show();
    // isVisible() is true only when the ancestors are shown too, so the host must be on screen
    // before the views are compared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.host));
    // Gives one digit per widget in list order: red, green, blue, alpha, hue, saturation,
    // lightness, hint, text. The HSL view is thus 000111100, with alpha shared by both slider
    // views.
    auto shown = [&] {
        QString s;
        for (QWidget *w : std::initializer_list<QWidget *>{
                 f.editor.redSlider, f.editor.greenSlider, f.editor.blueSlider,
                 f.editor.alphaSlider, f.editor.hueSlider, f.editor.saturationSlider,
                 f.editor.lightnessSlider, f.editor.hintLabel, f.editor.textEdit})
            s += w->isVisible() ? QLatin1Char('1') : QLatin1Char('0');
        return s;
    };
    EXPECT_EQ(f.editor.mode(), ColorEditorWidget::RGBMode);
    EXPECT_TRUE(f.editor.rgbButton->isPushed());
    EXPECT_EQ(shown(), QStringLiteral("111100000"));

    QTest::mouseClick(f.editor.hslButton, Qt::LeftButton);
    EXPECT_EQ(f.editor.mode(), ColorEditorWidget::HSLMode);
    EXPECT_EQ(shown(), QStringLiteral("000111100"));
    EXPECT_TRUE(f.editor.hslButton->isPushed());
    EXPECT_FALSE(f.editor.rgbButton->isPushed());
    // The alpha slider still edits alpha in the HSL view.
    f.move(f.editor.alphaSlider, 10);
    EXPECT_EQ(f.parameter.toUInt(), 0x0A000000u);

    QTest::mouseClick(f.editor.strButton, Qt::LeftButton);
    EXPECT_EQ(f.editor.mode(), ColorEditorWidget::StrMode);
    EXPECT_EQ(shown(), QStringLiteral("000000011"));
    EXPECT_FALSE(f.editor.hslButton->isPushed());
    // A widget that has grabbed the keyboard receives all key events, so the field gives it up
    // before the test goes on.
    f.editor.textEdit->releaseKeyboard();

    f.editor.alphaVisible = false;
    // Switching the mode applies the changed flag: the RGB view returns without its alpha slider.
    f.editor.toRGBMode();
    EXPECT_EQ(shown(), QStringLiteral("111000000"));
}

TEST(ColorEditor, ReadOnlyParameterDisablesTheEditor)
{
    Parameter p(QStringLiteral("Tint"), Parameter::TYPE_COLOR, true, 0xFF000000u, nullptr);
    // Set before the editor exists, so the editor has to pick up the state during its
    // construction.
    p.setReadOnly(true);
    ColorEditorWidget editor(nullptr, &p);
    EXPECT_FALSE(editor.isEnabled());
    EXPECT_EQ(editor.height(), 156);
}

} // namespace
