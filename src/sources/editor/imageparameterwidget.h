#pragma once
#include <QWidget>

#include "params/parameterwidget.h"

class ImageParameter;
class QLabel;
class QPushButton;

// Editor of an image source's picture: its file name, a preview, and the
// buttons that replace the picture or detach the selected slices from it.
class ImageParameterWidget : public QWidget, public IParameterWidget
{
    Q_OBJECT
public:
    static constexpr int kWidgetType = int(0xF0001000u);

    ImageParameterWidget(QWidget *parent, ImageParameter *parameter);

    QWidget *widget() override { return this; }
    int widgetType() const override { return kWidgetType; }
    void setReadOnly(bool readOnly) override;
    bool isReadOnly() override;
    void detach() override;

    QPushButton *labelText = nullptr;
    QLabel *label = nullptr;
    QWidget *buttonRow = nullptr;
    QPushButton *pushButtonChange = nullptr;
    QPushButton *pushButtonDelete = nullptr;
    bool mediaManager = false;

public slots:
    void imageChanged();
    void changeClicked();
    void deleteClicked();

private:
    ImageParameter *imageParameter() const;
};

// Installs the editors and history hooks of this library: the image
// parameter's editor and the sliders' suspension of the undo history.
// Call once at start-up, after the application object exists.
void installEditorWidgets();
