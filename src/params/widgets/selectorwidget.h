#pragma once
#include <QComboBox>

#include "params/parameterwidget.h"

// Combo-box editor of a selector parameter; item data is the case index.
class SelectorWidget : public QComboBox, public IParameterWidget
{
    Q_OBJECT
public:
    SelectorWidget(QWidget *parent, Parameter *parameter);

    QWidget *widget() override { return this; }
    int widgetType() const override { return 3; }
    void setReadOnly(bool readOnly) override;
    bool isReadOnly() override;

    bool readOnly = false;

public slots:
    void currentIndexChangedSlot(int index);
    void valueChangeSlot();

private:
    void fill();
};
