#pragma once
#include <QElapsedTimer>
#include <QImage>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QRect>
#include <QPair>
#include <QRectF>
#include <QVector>
#include <QWidget>

#include "project/explorer/explorerviews.h"
#include "render/canvas/editset.h"

class Area;
class BaseRender;
class Element;
class GLCanvas;
class KovraOpenGLFunctions;
class MapPrimitive;
class Project;
class SensorMarkers;
class QHBoxLayout;
class QKeyEvent;
class QOpenGLContext;
class QOpenGLFramebufferObject;
class QOpenGLTexture;
class QPainter;
class QTimer;
class QUrl;
class ScreenWall;
class WorkContext;
struct AreaRenderTextures;

// What a tool learns of one selected point.
struct CanvasPointInfo
{
    MapPrimitive *primitive = nullptr;
    int contour = -1;
    int index = -1;
    int kind = -1; // ControlPoint::Kind; -1 for the current point's record
};

// Crossing parity over an entry's corners (stored positions).
bool pointInEntry(const QVector<ControlPoint> &points, int cornerCount, QPointF point);
// Index of the polygon edge nearest to `point` within maxDistance.
bool nearestPolygonEdge(const QPolygonF &polygon, QPointF point, double maxDistance, int *index = nullptr);

// The mapping editor's view of the input map (texture side) or the output
// map (projection side) with the editable points of every shape.
class Canvas : public QWidget, public ExplorerCanvas
{
    Q_OBJECT
public:
    static constexpr int kDefaultMargin = -1;

    Canvas(WorkContext *context, QWidget *parent = nullptr);
    ~Canvas() override;

    WorkContext *workContext() const { return m_context; }
    Project *project() const { return m_project; }
    GLCanvas *glCanvas() const { return m_glCanvas; }
    QWidget *zoomBar() const { return m_topBar; }
    BaseRender *renderer() const { return m_render; }
    QOpenGLFramebufferObject *blendingFBO() const { return m_blendingFBO; }
    bool isGLPending() const { return m_firstPaintPending; }

    // View transform: view = map * scale + offset, y scale negative.
    double xScale() const { return m_xScale; }
    double yScale() const { return m_yScale; }
    QPointF workZoneOffset() const { return m_offset; }
    void setViewTransform(double xScale, double yScale, QPointF offset);
    QPointF mapToView(QPointF map) const;
    void mapToView(QVector<QPointF> &points) const;
    QPointF mapFromView(QPointF view) const;

    bool lockAspectRatio() const { return m_lockAspect; }
    void setLockAspectRatio(bool on) { m_lockAspect = on; }
    bool animationSuppressed() const { return m_animationSuppressed; }
    void setAnimationSuppressed(bool on) { m_animationSuppressed = on; }
    bool handlesVisible() const { return m_handlesVisible; }
    void setHandlesVisible(bool on);
    bool isAnimating() const { return m_animating; }
    bool entriesDirty() const { return m_entriesDirty; }
    // The elements were replaced from outside (a master's edit, a received
    // project): the next frame rebuilds the edit entries from the project.
    void setFullRedraw();
    // Map coordinates of the pointer (mouse moves keep it).
    QPointF pointerPosition() const { return m_pointer; }
    void setPointerPosition(QPointF map) { m_pointer = map; }

    // Zoom by 1.3^step (or by step as a factor) around the pointer or the
    // view centre.
    void zoom(double step, bool aroundCursor = false, bool stepIsFactor = false);
    // rect in work-zone units measured from the top; -1 = 22 px margin.
    void zoomToRect(const QRectF &rect, int marginPercent = kDefaultMargin) override;
    void fitAll();
    double workZoneAspect() const;
    void syncVerticalScale();

    // Edit model.
    EditSet &editSet() { return m_current; }
    const QList<CacheItem *> &entries() const { return m_current.entries; }
    int entryIndexOf(int elementId) const;
    void rebuildEditEntries(bool inputMap);
    // True when some shape's corners are no longer where its entry holds
    // them: whatever moved them (an address, a fit, undo, the network), the
    // handles and outlines must follow.
    bool entriesOutOfDate() const;
    void clearEditEntries();
    void resetEditEntries();
    void rebuildPointIndex();
    void rebuildPointHash();
    void recomputeEntryGeometry();
    void restartCurrentPoint();
    QRectF primitiveBoundingRect(MapPrimitive *primitive) const override;
    int selectableKinds() const { return m_selectableKinds; }
    int editedGroup() const { return m_editedGroup; }

    // Hit testing and the point selection.
    void pickPoint();
    bool pickInEntry(int entryIndex);
    bool isNearEdge(QPointF a, QPointF b, QPointF point) const;
    void selectAllPoints();
    void selectPointsInRect(const QRectF &rect);
    void selectPointsInPolygon(const QPolygonF &polygon);
    void selectPointsOfElements(const QList<Element *> &elements) override;
    void updateSelection() override;
    bool isEntryFullySelected(int entryIndex) const;
    void selectCurrentPrimitivePoints();
    void selectPointGroup();
    void clearPointSelection() override;
    void setCurrentPoint(CacheItem *entry, bool edge, int index);
    CacheItem *currentEntry() const;
    int currentEntryIndex() const;
    CanvasPointInfo currentPointInfo() const;
    bool selectionLock() const { return m_selectionLock; }
    void setSelectionLock(bool on) { m_selectionLock = on; }
    bool lockedX() const { return m_lockX; }
    // Passes the solo-edit and edited-group filters of area selections.
    bool entryTakesPart(int entryIndex) const;
    bool lockedY() const { return m_lockY; }

    // Point editing.
    void dragPoints(QPointF delta, bool currentOnly, bool noSnap);
    void movePoints(const QList<PointRef> &refs, QPointF delta, bool currentOnly);
    void moveSelectedPoints(QPointF delta, bool currentOnly);
    QList<PointRef> pointsToMove() const;
    void commitPrimitiveChange(MapPrimitive *primitive);
    void commitElementsChange(const QVector<MapPrimitive *> &primitives);
    void finishPointEdit(const QList<PointRef> &refs);
    void scaleCurrentPrimitive(double factor);
    void toggleCurrentPoint();
    void mergePickedIntoSelection(bool toggle);
    void setCursorShape(int shape);
    QList<CanvasPointInfo> selectedPoints() const;
    QSet<MapPrimitive *> selectedPrimitives(bool anyPoint) const;

    // Replaces the work zone's picture; an empty or missing path removes it.
    void setBackgroundImage(const QString &path);
    bool hasBackgroundImage() const { return m_background != nullptr; }

    // The frame; run by the GL widget with its context current.
    void paintView();
    // Input-side masks of one slice into the coverage framebuffer; sets the
    // input-mask texture of `textures` (0 without masks).
    void renderInputMasks(Area *area, AreaRenderTextures &textures);
    void startModeSwitchAnimation();
    int animationStep() const { return m_animationElapsed / 30; }

signals:
    void initializeOpenGLContext(QOpenGLContext *context);
    void areaSelect(int id);
    void beginPaint();
    void preparePaint();
    void paintDownLayer(QPainter *painter);
    void paintTopLayer(QPainter *painter);
    void endPaint();
    void selectionChanged();
    void movedWorkZone();
    void focusChanged();
    // Offered to the current tool first; a receiver that consumes the event
    // sets *consumed.
    void keyPressEventTopLayer(QKeyEvent *event, bool *consumed);
    void keyReleaseEventTopLayer(QKeyEvent *event, bool *consumed);
    void mousePressEventTopLayer(QPointF position, int modifiersAndButtons, bool *consumed);
    void mouseDblPressEventTopLayer(QPointF position, int modifiersAndButtons, bool *consumed);
    void mouseMoveEventTopLayer(QPointF position, int modifiersAndButtons, bool *consumed);
    void mouseDragEventTopLayer(QPointF delta, int modifiersAndButtons, bool *consumed);
    void mouseReleaseEventTopLayer(QPointF position, int modifiersAndButtons, bool *consumed);
    void mouseWheelEventTopLayer(int delta, int buttonsAndModifiers, bool *consumed);

public slots:
    void update();
    void refresh();
    void hiddenRender();
    void historyRestored();
    void inputModeChanged(bool input);
    void targetSizeChanged();
    void areasCountChanged();
    void currentAreaChanged();
    void editModeChanged(int mode);
    void animationTimerTick();
    void rebuildZoomBar();

private slots:
    void forgetElement(int id);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void initGL();
    void initFBO();
    void recenter();
    void setOffset(QPointF offset);
    void computeEntryGeometry(CacheItem *entry) const;
    void clearRefs(QList<PointRef *> &refs);
    void foldDragOffsets(const QList<PointRef> &refs);
    void updateElementSelection();
    void addSelected(int entry, bool edge, int index);
    void selectionEdited();
    QPointF eventPosition(QPointF widgetPosition) const;
    bool mouseGated() const;
    void dragStep(int modifiersAndButtons, Qt::KeyboardModifiers modifiers);
    void synthesiseMove(Qt::KeyboardModifiers modifiers);
    void dropUrl(const QUrl &url, bool ctrl);
    void bindDroppedFile(int type, const QString &path);
    void connectMultiDisplay();
    // The current destination's wall while it runs, else null.
    ScreenWall *activeWall() const;
    void sendAgentFrame();

    // Painting.
    void resetViewTransform(QPainter &painter);
    void paintLiveMode();
    void paintFrame();
    void paintWorkZone(QPainter &painter);
    void paintZoneBackground(QPainter &painter);
    void paintEntry(CacheItem *entry);
    void paintSliceEntry(CacheItem *entry, Area *area);
    void paintSensorMarkers(const SensorMarkers &sensor, float grey);
    void paintOutsideHatch(QPainter &painter, CacheItem *entry);
    void DrawItemGrip(QPainter &painter, CacheItem *entry);
    void paintCornerHandle(QPainter &painter, CacheItem *entry, int corner, const QColor &color, bool picked);
    void paintPointMarkers(CacheItem *entry);
    void paintGuides(QPainter &painter);
    void drawLineLoop(const QVector<QPointF> &points, float grey);
    bool isCurrent(const CacheItem *entry) const;
    bool inputMap() const;

    WorkContext *m_context;
    Project *m_project;
    GLCanvas *m_glCanvas = nullptr;
    KovraOpenGLFunctions *m_gl = nullptr;
    QOpenGLContext *m_glContext = nullptr;
    QTimer *m_resizeTimer = nullptr;
    QRect m_lastRect;
    QWidget *m_topBar = nullptr;
    QHBoxLayout *m_topLayout = nullptr;
    QImage m_cornerImages[4];
    BaseRender *m_render = nullptr;
    QOpenGLFramebufferObject *m_blendingFBO = nullptr;
    unsigned m_displayList = 0;
    int m_cursorShape = -1;
    bool m_firstPaintPending = true;
    bool m_staticTextDirty = true;
    bool m_mousePressed = false;
    bool m_movedDuringDrag = false;
    bool m_snapped = false;
    QPointF m_snapReference;
    bool m_lockX = false;
    bool m_lockY = false;
    QElapsedTimer m_moveThrottle;
    QPen m_guidePen;
    QPointF m_pointer;
    // The picked points last handed to the outputs.
    QVector<QPair<int, int>> m_highlighted;
    QPointF m_lastDrag;
    QPointF m_keyNudge;
    bool m_arrowKeys[4] = {false, false, false, false};
    bool m_selectionLock = false;
    EditSet m_current;
    EditSet m_animStart;
    EditSet m_animEnd;
    int m_editedGroup = -1;
    bool m_entriesDirty = true;
    int m_selectableKinds = 1;
    bool m_animating = false;
    bool m_animationSuppressed = false;
    QTimer *m_animationTimer = nullptr;
    int m_animationElapsed = 0;
    double m_xScale = 1;
    double m_yScale = -1;
    QPointF m_offset;
    QRectF m_workZone;
    bool m_handlesVisible = true;
    bool m_lockAspect = true;
    QOpenGLTexture *m_background = nullptr;
};
