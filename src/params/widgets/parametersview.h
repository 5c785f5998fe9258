#pragma once
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "params/parameterwidget.h"

#include "params/parameter.h"
class QLayout;
class QVBoxLayout;
class SlideBox;

// Installs the editor factory behind Parameter::createWidget. Idempotent;
// ParametersView calls it, other hosts of editors call it once at start-up.
void installParameterEditors();

// Editor of a button-row parameter; its buttons are made by createWidget.
class PanelWidget : public QWidget, public IParameterWidget
{
    Q_OBJECT
public:
    PanelWidget(QWidget *host, Parameter *parameter);

    QWidget *widget() override { return this; }
    int widgetType() const override { return 7; }
};

// Group-start parameter of a group box, attached under user-data id 1.
class CollapseUserdata : public QObjectUserData
{
public:
    explicit CollapseUserdata(Parameter *p)
        : parameter(p)
    {
    }
    QPointer<Parameter> parameter;
};

// A vertical panel of parameter editors with collapsible groups.
class ParametersView : public QWidget
{
    Q_OBJECT
public:
    explicit ParametersView(QWidget *parent = nullptr);
    ~ParametersView() override;

    void setParameters(const QList<Parameter *> &list, bool readOnly);
    void setHeaderWidget(QWidget *widget);
    const QList<Parameter *> &shownParameters() const { return parameters; }
    bool isReadOnly() const { return readOnly; }
    QVBoxLayout *layoutOfEditors() const { return editorsLayout; }
    // Every widget the panel has placed: editors and group boxes.
    QList<QWidget *> placedWidgets() const { return placed.keys(); }

public slots:
    void collapseToggle();

private:
    void clearLayout(QLayout *layout, bool deleteAll);
    void place(QWidget *widget, IParameterWidget *editor);
    void dropOldBoxes();

    bool readOnly = false;
    QHash<QWidget *, IParameterWidget *> placed;
    QWidget *headerWidget = nullptr;
    QList<Parameter *> parameters;
    QVBoxLayout *editorsLayout = nullptr;
    QVBoxLayout *outerLayout = nullptr;
};
