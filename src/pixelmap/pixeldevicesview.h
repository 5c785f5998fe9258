#pragma once
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "pixelmap/pixelmappingelement.h"

class PixelDeviceController;
class PixelMappingViewState;
class PixelMatrix;
class QScrollArea;
class QVBoxLayout;
class WorkContext;

// The panel at the right of the pixel-mapping window: owns at most one
// controller of each kind (1 PixelPusher, 2 DMX, 3 serial), shows their
// device widgets and holds the current element. The list changes only
// while the caller holds the sender thread's mutex.
class PixelDevicesView : public QWidget
{
    Q_OBJECT
public:
    using ControllerFactory = std::function<PixelDeviceController *(WorkContext *)>;
    // Each output kind installs the maker of its controller; a kind without
    // one makes none.
    static void setControllerFactory(int kind, ControllerFactory factory);
    static bool hasControllerFactory(int kind);

    explicit PixelDevicesView(WorkContext *context, QWidget *parent = nullptr);
    ~PixelDevicesView() override;

    const QList<PixelDeviceController *> &controllers() const { return m_controllers; }
    PixelDeviceController *existingController(int kind) const;
    // The kind's controller, made when there is none.
    PixelDeviceController *controllerOfKind(int kind);
    void setKindEnabled(int kind, bool on);
    void addController(PixelDeviceController *controller);
    void removeControllerElements(PixelDeviceController *controller);
    // Takes the list away for the window's destruction.
    QList<PixelDeviceController *> takeControllers();
    void hideControllerWidgets();

    const PixelMappingElement &currentElement() const { return m_current; }
    void setCurrentElement(const PixelMappingElement &element) { m_current = element; }
    // Shows the element's widget in its controller's panel.
    void bringElementIntoView(const PixelMappingElement &element);

    // Binding helpers of the views. `columns` is the matrix's column count.
    static void fillElementFromRun(int columns, const QVector<QPoint> &path, PixelMappingElement &element);
    static QList<PixelMappingElement> elementsAtPixel(PixelMappingViewState *state, int column, int row, int columns);
    // Places the element on the matrix from its placement word and fills its
    // indexes from the path; false when it is not placed.
    static bool layOutElement(PixelMatrix *matrix, int columns, PixelMappingElement &element);
    // Lays every placed element of the state out again.
    void relayoutElements(PixelMappingViewState *state, PixelMatrix *matrix, int columns);
    QSize sizeHint() const override;

signals:
    void createdController(PixelDeviceController *device);
    void choicedDevice();
    // Carries the element, not only its key: fixtures of different
    // devices may share a key.
    void removingElement(PixelMappingElement element);
    void changedIdOfDevice(PixelDeviceController *controller, int oldId, int newId);

private:
    void connectController(PixelDeviceController *controller);

    QScrollArea *m_scroll;
    QVBoxLayout *m_content;
    QList<PixelDeviceController *> m_controllers;
    // Each controller's panel goes with it.
    QHash<PixelDeviceController *, QPointer<QWidget>> m_panels;
    PixelMappingElement m_current;
    WorkContext *m_context;
};
