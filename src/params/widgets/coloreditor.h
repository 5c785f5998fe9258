#pragma once
#include <QWidget>

#include "params/parameterwidget.h"

class QColor;
class QLabel;
class ButtonWidget;
class LineEditWidget;
class Slider;

// Editor of a colour parameter: RGBA sliders, HSL sliders with the alpha
// slider kept, or a text field for a colour name or hex code.
class ColorEditorWidget : public QWidget, public IParameterWidget
{
    Q_OBJECT
public:
    enum Mode { RGBMode, HSLMode, StrMode };

    ColorEditorWidget(QWidget *host, Parameter *parameter);

    QWidget *widget() override { return this; }
    int widgetType() const override { return 4; }

    Mode mode() const { return m_mode; }
    // The ARGB word the four RGBA sliders form.
    uint sliderWord() const;

    QLabel *captionLabel = nullptr;
    Slider *redSlider = nullptr;
    Slider *greenSlider = nullptr;
    Slider *blueSlider = nullptr;
    Slider *alphaSlider = nullptr;
    Slider *hueSlider = nullptr;
    Slider *saturationSlider = nullptr;
    Slider *lightnessSlider = nullptr;
    QLabel *hintLabel = nullptr;
    LineEditWidget *textEdit = nullptr;
    bool alphaVisible = true;
    ButtonWidget *rgbButton = nullptr;
    ButtonWidget *hslButton = nullptr;
    ButtonWidget *strButton = nullptr;

public slots:
    void toRGBMode();
    void toHSLMode();
    void toStrMode();
    void rgbChanging();
    void hslChanging();
    void strChanging();
    void externalChanging();

private:
    void showWord(uint word);
    void setHslSliders(const QColor &color);
    void setRgbaSliders(const QColor &color);
    void writeWord(uint word);
    void releaseText();

    Mode m_mode = RGBMode;
};

// A colour from text by Qt's named-colour rules after trimming; false when the
// text names no colour.
bool parseColorText(const QString &text, QColor *color);
