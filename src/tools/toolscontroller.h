#pragma once
#include <QList>
#include <QMap>
#include <QObject>
#include <QKeyEvent>
#include <QPainter>
#include <QPointF>

class BaseTool;
class ButtonWidget;
class Canvas;
class IToolAgent;
class ParametersView;
class Project;
class QHBoxLayout;
class ToolsPanelWidget;
class WorkContext;

// Owns the editing tools, shows one button per tool in the tools panel,
// keeps exactly one tool current and hands every canvas paint, key and mouse
// event to the current tool's agent.
class ToolsController : public QObject
{
    Q_OBJECT
public:
    ToolsController(WorkContext *context, ToolsPanelWidget *panel, QHBoxLayout *settingsLayout,
                    ParametersView *toolParameters, ParametersView *inputParameters,
                    ParametersView *outputParameters);
    ~ToolsController() override;

    // Builds the tools in button order; called once, right after construction.
    void createTools();
    void addTool(BaseTool *tool);
    void setCurrentTool(BaseTool *tool);
    // After a project load; with resetMode the canvas goes to output slices first.
    void resetToDefaultTool(bool resetMode);

    // 1 input slices, 2 output slices, 4 output masks, 8 input masks.
    static int toolModeBit(const Project *project);

    WorkContext *workContext() const { return m_workContext; }
    ToolsPanelWidget *toolsPanel() const { return m_toolsPanel; }
    QHBoxLayout *settingsLayout() const { return m_settingsLayout; }
    Canvas *canvas() const;
    Project *project() const;
    BaseTool *currentTool() const { return m_currentTool; }
    BaseTool *defaultTool() const { return m_defaultTool; }
    ButtonWidget *button(BaseTool *tool) const { return m_toolButtons.value(tool); }
    // In the order they were added.
    const QList<BaseTool *> &tools() const { return m_order; }
    BaseTool *tool(const QString &id) const;

signals:
    void currentToolChanged();

public slots:
    void focusChanged();
    void projectToolModeChanged(bool unused = false);
    void prepare();
    void paintDownLayer(QPainter *painter);
    void paintTopLayer(QPainter *painter);
    void keyPressEventTopLayer(QKeyEvent *event, bool *acquire);
    void keyReleaseEventTopLayer(QKeyEvent *event, bool *acquire);
    void mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire);
    void mouseDblPressEventTopLayer(QPointF pos, int buttons, bool *acquire);
    void mouseMoveEventTopLayer(QPointF pos, int buttons, bool *acquire);
    void mouseDragEventTopLayer(QPointF delta, int buttons, bool *acquire);
    void mouseReleaseEventTopLayer(QPointF pos, int buttons, bool *acquire);
    void mouseWheelEventTopLayer(int value, int buttons, bool *acquire);

private slots:
    void projectChanged();

private:
    void clickDefaultTool();
    // The current tool's agent; null leaves every event to the canvas.
    IToolAgent *agent() const;

    WorkContext *m_workContext;
    ToolsPanelWidget *m_toolsPanel;
    int m_buttonGroup = -1;
    QHBoxLayout *m_settingsLayout;
    BaseTool *m_currentTool = nullptr;
    BaseTool *m_defaultTool = nullptr;
    ParametersView *m_toolParametersView;
    ParametersView *m_inputParametersView;
    ParametersView *m_outputParametersView;
    QMap<BaseTool *, ButtonWidget *> m_toolButtons;
    QList<BaseTool *> m_order;
};
