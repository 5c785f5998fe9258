#pragma once
#include "tools/basetool.h"
#include "tools/quietagent.h"

#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QPointF>
#include <QTransform>

class ImageMaskTool;
class MapPrimitive;
class MaskBase;

// One listed bitmap mask: its owner and place in the owner's list, its
// handles and outline in map coordinates, and its placement at the last press.
struct ImageMaskHandles
{
    enum Kind { Move = 0, Corner = 1, Horizontal = 2, Vertical = 3, Rotate = 4 };

    QPointer<MapPrimitive> owner;
    int maskIndex = -1;
    QPointF points[5];
    QPointF corners[4];
    QTransform pressTransform;
    double moveX0 = 0, moveY0 = 0, scaleX0 = 1, scaleY0 = 1, rotate0 = 0;
};

// Places the bitmap masks of the edited map: moves, scales and rotates them
// by their handles, nudges the current one with the arrow keys.
class ImageMaskAgent : public QuietToolAgent
{
public:
    ImageMaskAgent(ToolsController *controller, ImageMaskTool *tool);
    ~ImageMaskAgent() override;

    void paintTopLayer(QPainter *painter) override;
    void keyPressEventTopLayer(QKeyEvent *event, bool *acquire) override;
    void mousePressEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseMoveEventTopLayer(QPointF pos, int buttons, bool *acquire) override;
    void mouseDragEventTopLayer(QPointF delta, int buttons, bool *acquire) override;
    void mouseReleaseEventTopLayer(QPointF pos, int buttons, bool *acquire) override;

    void rebuildHandles();
    void updateHandlePoints();
    void setCurrent(int index);
    // The record's mask, or null when its owner or index no longer names one.
    MaskBase *maskOf(int index) const;
    MaskBase *currentMask() const { return maskOf(currentIndex); }
    double workZoneAspect() const;

    ToolsController *controller;
    ImageMaskTool *tool;
    QPointF pressPoint;
    QList<ImageMaskHandles> handles;
    bool active = false;
    int hoveredIndex = -1;
    int hoveredKind = 0;
    int currentIndex = -1;

private:
    void maskChanged(MapPrimitive *owner);
    void apply(MaskBase *mask, MapPrimitive *owner);

    QList<QMetaObject::Connection> m_follows;
    QImage m_markers[5];
};

class ImageMaskTool : public BaseTool
{
    Q_OBJECT
public:
    ImageMaskTool();
    ~ImageMaskTool() override;

    void init(ToolsController *controller) override;
    IToolAgent *currentAgent() override;
    // Mask editing in either map.
    int modeMask() override { return 12; }
    bool acceptsPrimitive(Element *element) override;
    void activate() override;
    void deactivate() override;
    QList<QWidget *> settingsWidgets() override;
    QList<Parameter *> parameters() override;

    // What the add button does once the file is chosen.
    void addImageFile(const QString &file);

    ImageMaskAgent *agent = nullptr;
    // The settings bar deletes its widgets when the tool goes.
    QPointer<ButtonWidget> addImageButton;
    QPointer<ButtonWidget> addKinectButton;
    QPointer<ButtonWidget> deleteButton;
    QPointer<ButtonWidget> fitButton;
    QPointer<ButtonWidget> fitToSliceButton;

public slots:
    void agentReset();
    void agentBuildHandles();
    void addImageMask(bool on);
    void addKinectMask(bool on);
    void delImageMask(bool on);
    void switchImageMask(bool on);
    void switchImageMask2(bool on);

private:
    // Onto the current primitive, on the edited map; discarded without one.
    void addMask(MaskBase *mask);
    // After adding or deleting: the list, the undo point, the panels.
    void masksChanged(int select);
    // After a fit: the record applied, the handles and the canvas.
    void placementReset(MaskBase *mask, MapPrimitive *owner);
};
