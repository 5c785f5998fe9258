/*
 * Keeps one colour in step between RGBA sliders, HSL sliders, a text field and the bound
 * parameter. Each input slot reads its own controls, refreshes the other views and hands a packed
 * ARGB word to writeWord(). Changes made elsewhere arrive in externalChanging(), which reloads the
 * controls only if the word differs from the one the RGBA sliders form. Hidden controls are
 * refreshed too, so switching modes only has to show, hide and move the keyboard focus.
 */
#include "params/widgets/coloreditor.h"

#include <QColor>
#include <QGridLayout>
#include <QLabel>

#include "app/style/iconstylizer.h"
#include "core/msglog.h"
#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/editors.h"
#include "params/widgets/slider.h"

namespace {

const char *const kCaptionStyle = "QLabel{color:#AAA;font-size: 14px;}";

int channel(const Slider *slider)
{
    // Rounds to a whole number and keeps the low 8 bits, so 254.6 gives 255. Without the mask, a
    // value above 255 would spill into the neighbouring channel when sliderWord() packs the bytes.
    return qRound(slider->currentValue()) & 0xFF;
}

uint storedWord(const Parameter *parameter) { return colourWord(parameter->value()); }

} // namespace

bool parseColorText(const QString &text, QColor *color)
{
    const QString trimmed = text.trimmed();
    // Checked before the output is touched, so on failure the caller's colour keeps its old value.
    // Blank text fails here as well, while " #F00 " is trimmed and gives red.
    if (!QColor::isValidColor(trimmed))
        return false;
    color->setNamedColor(trimmed);
    return color->isValid();
}

ColorEditorWidget::ColorEditorWidget(QWidget *host, Parameter *parameter)
    : QWidget(host)
    , IParameterWidget(host, parameter)
{
    setFixedHeight(156);
    // Disabling the editor also disables its child sliders, buttons and text field; with no
    // parameter it stays enabled.
    setEnabled(!(parameter && parameter->isReadOnly()));
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);

    auto *grid = new QGridLayout(this);
    setContentsMargins(0, 0, 0, 0);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    grid->setColumnMinimumWidth(0, 24);

    captionLabel = new QLabel((parameter ? parameter->name() : QString()) + QLatin1Char(':'), this);
    captionLabel->setStyleSheet(QString::fromLatin1(kCaptionStyle));
    captionLabel->setFixedHeight(20);
    grid->addWidget(captionLabel, 0, 0, 1, -1);

    const int group = ButtonWidget::newExclusiveGroup();
    auto makeButton = [&](const QString &text, const QString &iconName, int row) {
        IconStylizer *icon = iconName.isEmpty() ? nullptr : kovra::stylizedIcon(iconName, 1);
        auto *button = new ButtonWidget(text, this, icon);
        button->setFixedSize(32, 32);
        button->setExclusiveGroup(group);
        grid->addWidget(button, row, 0);
        return button;
    };
    rgbButton = makeButton(QString(), QStringLiteral(":/img/images/rgba_icon.png"), 1);
    hslButton = makeButton(QString(), QStringLiteral(":/img/images/hsla_icon.png"), 2);
    strButton = makeButton(QStringLiteral("#"), QString(), 3);
    rgbButton->setPushed(true);
    connect(rgbButton, &ButtonWidget::clicked, this, &ColorEditorWidget::toRGBMode);
    connect(hslButton, &ButtonWidget::clicked, this, &ColorEditorWidget::toHSLMode);
    connect(strButton, &ButtonWidget::clicked, this, &ColorEditorWidget::toStrMode);

    auto makeSlider = [&](const QString &caption, int maximum, int row) {
        // The sliders get no parameter of their own, so the colour reaches the real one as a
        // single word through writeWord().
        auto *slider = new Slider(this, nullptr, caption);
        slider->setMinimum(0);
        slider->setMaximum(maximum);
        slider->updateSingleStep();
        slider->integerMode = true;
        grid->addWidget(slider, row, 1);
        return slider;
    };
    redSlider = makeSlider(tr("Red"), 255, 1);
    greenSlider = makeSlider(tr("Green"), 255, 2);
    blueSlider = makeSlider(tr("Blue"), 255, 3);
    alphaSlider = makeSlider(tr("Alpha"), 255, 4);
    // These three share grid rows 1 to 3 with red, green and blue, and the mode slots show one set
    // at a time. Hue stops at 359 because QColor::fromHsl() rejects 360 and returns an invalid
    // colour.
    hueSlider = makeSlider(tr("Hue"), 359, 1);
    saturationSlider = makeSlider(tr("Saturate"), 255, 2);
    lightnessSlider = makeSlider(tr("Brightness"), 255, 3);

    hintLabel = new QLabel(tr("Color name or hex code\n#[AA]RRGGBB or #RGB:"), this);
    hintLabel->setStyleSheet(QString::fromLatin1(kCaptionStyle));
    grid->addWidget(hintLabel, 1, 1, 2, 1, Qt::AlignLeft | Qt::AlignBottom);
    textEdit = new LineEditWidget(QString(), this);
    textEdit->setFixedHeight(32);
    grid->addWidget(textEdit, 3, 1);
    // Holds the alpha slider's row open while that slider is hidden, so the rows above do not
    // shift between modes.
    grid->setRowMinimumHeight(4, 32);

    // Alpha reports to rgbChanging() even in HSL mode, where it is the one RGBA slider that can
    // stay visible.
    for (Slider *s : {redSlider, greenSlider, blueSlider, alphaSlider})
        connect(s, &Slider::value_change, this, &ColorEditorWidget::rgbChanging);
    for (Slider *s : {hueSlider, saturationSlider, lightnessSlider})
        connect(s, &Slider::value_change, this, &ColorEditorWidget::hslChanging);
    // QLineEdit emits this on Return and also when it loses focus to another widget, so leaving
    // the field commits its text.
    connect(textEdit, &QLineEdit::editingFinished, this, &ColorEditorWidget::strChanging);

    // Must follow the creation of all the controls, because the mode slots use their pointers
    // without a null check.
    toRGBMode();
    if (parameter) {
        showWord(storedWord(parameter));
        connect(parameter, &Parameter::valueChange, this, &ColorEditorWidget::externalChanging);
    }
}

uint ColorEditorWidget::sliderWord() const
{
    // Same layout as QRgb: alpha 255, red 16, green 32 and blue 48 give 0xFF102030. The casts to
    // uint matter because 255 << 24 does not fit a signed int.
    return uint(channel(alphaSlider)) << 24 | uint(channel(redSlider)) << 16 |
           uint(channel(greenSlider)) << 8 | uint(channel(blueSlider));
}

void ColorEditorWidget::releaseText()
{
    textEdit->clearFocus();
    // Ends the grab made in toStrMode(); otherwise key presses would keep going to the field after
    // it is hidden. It does nothing if the field holds no grab.
    textEdit->releaseKeyboard();
}

void ColorEditorWidget::toRGBMode()
{
    m_mode = RGBMode;
    for (QWidget *w : {static_cast<QWidget *>(redSlider), static_cast<QWidget *>(greenSlider),
                       static_cast<QWidget *>(blueSlider)})
        w->show();
    // The qualified call runs QWidget's own version and bypasses any override in Slider.
    alphaSlider->QWidget::setVisible(alphaVisible);
    for (QWidget *w :
         {static_cast<QWidget *>(hueSlider), static_cast<QWidget *>(saturationSlider),
          static_cast<QWidget *>(lightnessSlider), static_cast<QWidget *>(hintLabel),
          static_cast<QWidget *>(textEdit)})
        w->hide();
    releaseText();
}

void ColorEditorWidget::toHSLMode()
{
    m_mode = HSLMode;
    for (QWidget *w :
         {static_cast<QWidget *>(redSlider), static_cast<QWidget *>(greenSlider),
          static_cast<QWidget *>(blueSlider), static_cast<QWidget *>(hintLabel),
          static_cast<QWidget *>(textEdit)})
        w->hide();
    alphaSlider->QWidget::setVisible(alphaVisible);
    for (QWidget *w : {static_cast<QWidget *>(hueSlider), static_cast<QWidget *>(saturationSlider),
                       static_cast<QWidget *>(lightnessSlider)})
        w->show();
    releaseText();
}

void ColorEditorWidget::toStrMode()
{
    m_mode = StrMode;
    for (Slider *s : {redSlider, greenSlider, blueSlider, alphaSlider, hueSlider, saturationSlider,
                      lightnessSlider})
        s->hide();
    hintLabel->show();
    textEdit->show();
    // The field is shown first because a hidden widget cannot take the focus at once. From the
    // grab on, other widgets get no key events until releaseText() runs.
    textEdit->setFocus();
    textEdit->grabKeyboard();
}

void ColorEditorWidget::setHslSliders(const QColor &color)
{
    int h = 0, s = 0, l = 0;
    color.getHsl(&h, &s, &l);
    // Achromatic colours have no hue; keep the slider at 0 rather than -1.
    hueSlider->setValue(qMax(h, 0));
    saturationSlider->setValue(s);
    lightnessSlider->setValue(l);
}

void ColorEditorWidget::setRgbaSliders(const QColor &color)
{
    redSlider->setValue(color.red());
    greenSlider->setValue(color.green());
    blueSlider->setValue(color.blue());
    alphaSlider->setValue(color.alpha());
}

void ColorEditorWidget::showWord(uint word)
{
    // fromRgba() keeps the alpha byte, which the QColor constructor taking a QRgb would ignore.
    const QColor color = QColor::fromRgba(word);
    setRgbaSliders(color);
    const QColor opaque(color.red(), color.green(), color.blue());
    setHslSliders(opaque);
    textEdit->setText(opaque.name(QColor::HexRgb));
}

void ColorEditorWidget::writeWord(uint word)
{
    // Skips a word the parameter already holds, so a refresh that changes nothing causes no write.
    // Without a parameter the editor still works, but only on its own controls.
    if (m_parameter && word != storedWord(m_parameter))
        m_parameter->setValue(word);
}

void ColorEditorWidget::rgbChanging()
{
    if (m_detached)
        return;
    const uint word = sliderWord();
    const QColor color = QColor::fromRgba(word);
    setHslSliders(color);
    textEdit->setText(color.name(QColor::HexArgb));
    writeWord(word);
}

void ColorEditorWidget::hslChanging()
{
    if (m_detached)
        return;
    const QColor color = QColor::fromHsl(qRound(hueSlider->currentValue()),
                                         qRound(saturationSlider->currentValue()),
                                         qRound(lightnessSlider->currentValue()),
                                         channel(alphaSlider));
    // The RGB sliders are set before the write so that externalChanging(), if the write triggers
    // it, finds a matching word and skips showWord(). Converting back from RGB could move the HSL
    // sliders: at lightness 0 any hue becomes black, which would return as hue 0.
    redSlider->setValue(color.red());
    greenSlider->setValue(color.green());
    blueSlider->setValue(color.blue());
    textEdit->setText(color.name(QColor::HexArgb));
    writeWord(color.rgba());
}

void ColorEditorWidget::strChanging()
{
    if (m_detached)
        return;
    QColor color;
    if (!parseColorText(textEdit->text(), &color)) {
        // A typo must not turn the colour black; the text stays for correction.
        kWarn() << "Not a colour name or hex code:" << textEdit->text().trimmed();
        releaseText();
        return;
    }
    // Alpha comes from the text too: "#80102030" sets it to 128, while "#102030" has no alpha
    // digits and sets it to 255.
    setRgbaSliders(color);
    setHslSliders(color);
    writeWord(color.rgba());
    releaseText();
}

void ColorEditorWidget::externalChanging()
{
    if (m_detached || !m_parameter)
        return;
    const uint word = storedWord(m_parameter);
    // After the editor's own write the words match and nothing is reloaded; only a change from
    // elsewhere gets through.
    if (word != sliderWord())
        showWord(word);
}
