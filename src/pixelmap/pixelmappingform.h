#pragma once
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <memory>

#include "params/operatemodule.h"
#include "outputs/pixeloutputform.h"
#include "pixelmap/pixelmappingelement.h"
#include "sources/ratemeter.h"

class AutoPixelMappingProcess;
class AutomapScreen;
class ButtonWidget;
class PixelDeviceController;
class PixelDevicesView;
class PixelMappingView;
class PixelMappingViewState;
class QMenu;
class PixelSenderThread;
class SensorSamplingBatch;
class Project;
class QCheckBox;
class QComboBox;
class QLabel;
class QOpenGLFramebufferObject;
class QScrollArea;
class QVBoxLayout;
class Sensor;
class WorkContext;

// The pixel-mapping window: one view state per sensor of the project, the
// frame pump that samples them from every frame the pixel destination
// sends, the sender thread that hands the colours to the controllers, and
// the devices panel that owns the controllers.
class PixelMappingForm : public QWidget, public OperateModule, public PixelOutputForm
{
    Q_OBJECT
public:
    explicit PixelMappingForm(WorkContext *context, QWidget *parent = nullptr);
    ~PixelMappingForm() override;

    QWidget *formWidget() override { return this; }
    // Render thread, with the output's framebuffer object.
    void processFrame(QOpenGLFramebufferObject *frame) override;
    void ensureViewVisible(int id) override;

    // The sensors of the project that views follow, in the project's order.
    static QList<Sensor *> collectSensors(Project *project);

    int fpsLimit() const { return m_fpsLimit; }
    int totalPixelCount() const { return m_totalPixels; }
    double outputRate() const;
    QLabel *infoLabel() const { return m_infoLabel; }
    QComboBox *fpsSelector() const { return m_fpsSelector; }
    QTimer *fpsTimer() const { return m_fpsTimer; }
    ButtonWidget *featureButton(int kind) const;
    PixelDevicesView *devicesView() const { return m_devices; }
    PixelSenderThread *senderThread() const { return m_sender; }
    // Under the views mutex.
    PixelMappingViewState *viewState(int sensorId) const;
    QList<int> viewIds() const;
    bool isReloading() const { return m_reloading; }
    PixelMappingView *view(int sensorId) const;
    QCheckBox *highlightBox() const { return m_highlight; }
    QScrollArea *viewsArea() const { return m_viewsArea; }
    bool isMessageShown() const { return m_messageShown; }
    QTimer &reloadTimer() { return m_reloadTimer; }

    // Preset files of one sensor view's bindings; false (and logged) when
    // nothing was written or loaded.
    bool savePreset(PixelMappingView *view, const QString &path, const QString &type);
    bool loadPreset(PixelMappingView *view, const QString &path, const QString &expectedType);

    // Binding actions of a matrix view's cells.
    void placeOnView(PixelMappingView *view, int column, int row, int direction, int lineDirection);
    void relayoutView(PixelMappingView *view);
    void hoverOnView(PixelMappingView *view, int column, int row);
    void clickOnView(PixelMappingView *view, int column, int row);
    // The menu of the elements under a cell; the caller owns it.
    QMenu *buildElementMenu(PixelMappingView *view, const QList<PixelMappingElement> &elements);
    void showElementMenu(PixelMappingView *view, const QList<PixelMappingElement> &elements);
    // "Change...": the element form edits a copy; true when it was accepted.
    bool changeElement(PixelMappingView *view, const PixelMappingElement &element);
    void unbindElements(PixelMappingView *view, const QList<PixelMappingElement> &elements);
    // An automap view's scan: one at a time, on its own thread.
    void startScanning(AutomapScreen *screen);
    void stopScanning(AutomapScreen *screen);
    AutoPixelMappingProcess *scanProcess() const;
    // The bound element of an automatic sensor's found point, or an empty one.
    PixelMappingElement automapElement(PixelMappingView *view, int index) const;
    void mappingSaved(PixelMappingView *view);
    // The automap screen shows the view's bound elements.
    void syncAutomap(PixelMappingView *view);
    void hoverOnAutomap(PixelMappingView *view, int index);

public slots:
    void refreshInfoLine();
    void mhide() override;
    void save();
    void load();
    void changeCurrentDevice();
    void onChoiceCurrentDevice();
    void showInfoMessage(const QString &text);
    void checkVisibilityOnLoad();
    void clearProjectSlot();
    void removingElementSlot(const PixelMappingElement &element);
    void removingSensor(int id);
    void createdController(PixelDeviceController *device);
    void sendFrame();
    void setFpsLimit();
    void onFeatureToggled(int kind, bool on);
    // Both under the pixel sender's mutex: its passes read the view states.
    void clearPixelMapping();
    void rebuildViews();
    void reloadFromProject();
    void checkSensorsChanged();
    void storeHighlightOption();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    Project *project() const;
    void buildWindow();
    void connectProject();
    void createView(Sensor *sensor);
    void destroyView(PixelMappingViewState *state);
    void loadConfiguration(const QByteArray &conf);
    void changedIdOfDevice(PixelDeviceController *controller, int oldId, int newId);

    int m_totalPixels = 0;
    QPointer<AutoPixelMappingProcess> m_scan;
    WorkContext *m_workContext;
    PixelSenderThread *m_sender = nullptr;
    QLabel *m_infoLabel = nullptr;
    ButtonWidget *m_pixelPusherButton = nullptr;
    ButtonWidget *m_dmxButton = nullptr;
    ButtonWidget *m_serialButton = nullptr;
    PixelDevicesView *m_devices = nullptr;
    QScrollArea *m_viewsArea = nullptr;
    QVBoxLayout *m_viewsLayout = nullptr;
    QHash<int, PixelMappingViewState *> m_views;
    // Render thread: samples every view state of a frame at once.
    std::unique_ptr<SensorSamplingBatch> m_samplingBatch;
    mutable QMutex m_viewsMutex;
    int m_knownSensorCount = 0;
    QTimer m_reloadTimer;
    std::atomic<bool> m_reloading{false};
    bool m_projectJustLoaded = false;
    bool m_hideAfterLoad = false;
    bool m_messageShown = false;
    QTimer m_messageTimer;
    QComboBox *m_fpsSelector = nullptr;
    QCheckBox *m_highlight = nullptr;
    mutable QMutex m_rateMutex;
    kovra::RateMeter m_rate;
    std::atomic<int> m_fpsLimit{-1};
    int m_skipCounter = 10000;
    QTimer *m_fpsTimer = nullptr;
};
