#pragma once
#include <QMap>
#include <QString>
#include <functional>

#include "sources/capdeviceinfo.h"

class AreaSource;
class MainWindow;
class QMenu;
class QWidget;
class WorkContext;

// What a Source-menu entry does with the source it made or found.
using AttachCallback = std::function<void(AreaSource *)>;

// The capture-devices menu is rebuilt each time it opens.
void attachMenuFiller(MainWindow *window, QMenu *menu, QWidget *dialogParent, AttachCallback callback);
void fillCaptureDevicesMenu(MainWindow *window, QMenu *menu, QWidget *dialogParent, const AttachCallback &callback);
void fillNdiSourcesMenu(MainWindow *window, QMenu *menu, const AttachCallback &callback);
void fillSpoutSendersMenu(MainWindow *window, QMenu *menu, const AttachCallback &callback);
void fillQmlSketchesMenu(MainWindow *window, QMenu *menu, const AttachCallback &callback);

// The capture devices the menu lists, by key: video devices, cards, then
// one per screen ("Display N [WxH]").
QMultiMap<QString, CapDeviceInfo> captureDeviceListing();

// The capture-device and network-link entries: the source found under the
// device's URL text, else one made of the device (null when the dialog was
// cancelled). The dialogs are replaceable for tests.
using CaptureDialogRunner = std::function<bool(WorkContext *, QWidget *, CapDeviceInfo *, QHash<QString, QVariant> *)>;
AreaSource *openCaptureDevice(WorkContext *context, QWidget *dialogParent, const CapDeviceInfo &device);
AreaSource *openNetworkLink(WorkContext *context, QWidget *dialogParent);
void setCaptureDialogRunner(CaptureDialogRunner runner);
void setLinkDialogRunner(CaptureDialogRunner runner);
