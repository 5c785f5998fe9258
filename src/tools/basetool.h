#pragma once
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

class ButtonWidget;
class Canvas;
class Element;
class IToolAgent;
class Parameter;
class Project;
class QHBoxLayout;
class QWidget;
class ToolsController;
class WorkContext;

// One editing tool of the canvas: its button in the tools panel, its
// widgets in the tool settings bar while it is current, the canvas modes and
// elements it works on, and the parameters shown in the tool panel.
class BaseTool : public QObject
{
    Q_OBJECT
public:
    BaseTool(const QString &title, const QString &id, const QImage &icon);
    ~BaseTool() override;

    QString id;
    QString title;
    QString statusTip;
    QImage icon;
    int buttonWidth = 116;
    WorkContext *workContext = nullptr;
    QHBoxLayout *settingsBar = nullptr;
    ToolsController *controller = nullptr;
    bool active = false;

    // Called once by the controller, right after init.
    ButtonWidget *createButton();

    // Reached through the controller (null before init).
    Canvas *canvas() const;
    Project *project() const;

public slots:
    void buttonToggle(bool on);
    void parameterValueChange();

    virtual void init(ToolsController *controller);
    virtual IToolAgent *currentAgent();
    // Bits of the canvas modes the tool is offered in: 1 input slices,
    // 2 output slices, 4 output masks, 8 input masks; -1 every mode.
    virtual int modeMask();
    virtual bool acceptsPrimitive(Element *element);
    virtual void activate();
    virtual void deactivate();
    // Made anew at each call; a null entry stands for a 4-pixel gap.
    virtual QList<QWidget *> settingsWidgets();
    virtual QList<Parameter *> parameters();

protected:
    void clearSettingsBar();
    // The parameter's changes reach parameterValueChange once.
    void listen(Parameter *parameter);
};
