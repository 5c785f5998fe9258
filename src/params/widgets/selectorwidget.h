#pragma once
#include <QComboBox>
#include <QPointer>

#include "params/parameterwidget.h"

class SelectorParameter;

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

    // Where the cases come from: the parameter itself, or the selector a
    // proxy presents; none for a plain parameter of selector type.
    QPointer<SelectorParameter> m_cases;
};
