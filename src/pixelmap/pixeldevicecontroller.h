#pragma once
#include <QList>
#include <QObject>
#include <QRgb>
#include <QString>
#include <QVector>

#include "params/operatemodule.h"
#include "pixelmap/pixelmappingelement.h"

class QDataStream;
class QWidget;
class WorkContext;

// The one interface through which pixel mapping reaches output hardware.
// The sender thread calls beginFrame, acceptsElement, writePixels and
// endFrame; panels, highlight and storage run on the GUI thread; a camera
// scan drives the fills from its own thread.
class PixelDeviceController : public QObject, public OperateModule
{
    Q_OBJECT
public:
    enum Kind { PixelPusher = 1, Dmx = 2, Serial = 3 };

    explicit PixelDeviceController(WorkContext *context);
    ~PixelDeviceController() override;

    int controllerType() const { return m_controllerType; }
    QString name() const { return m_name; }
    WorkContext *workContext() const { return m_context; }

    virtual void writePixels(const QVector<QRgb> &samples, const PixelMappingElement &element) = 0;
    virtual QWidget *devicesWidget(QWidget *parent) = 0;
    virtual QWidget *elementsWidget(QWidget *parent, PixelMappingElement &current) = 0;
    // pixel -1 lights the whole element.
    virtual void highlightElement(const PixelMappingElement &element, int pixel) = 0;
    virtual void clearHighlight(const PixelMappingElement &element) = 0;
    virtual void setCorrectionEnabled(bool on);
    virtual void fillElement(const PixelMappingElement &element, QRgb colour);
    virtual void fillPixel(const PixelMappingElement &element, int pixel, QRgb colour);
    virtual QString elementInfo(const PixelMappingElement &element);
    virtual QWidget *elementWidget(const PixelMappingElement &element);
    virtual void showElement(const PixelMappingElement &element);
    virtual bool isElementAvailable(const PixelMappingElement &element);
    virtual QList<PixelMappingElement> elements();
    virtual void beginScanning();
    virtual void endScanning();
    virtual void save(QDataStream &stream);
    virtual void restore(QDataStream &stream, int version);
    virtual void hideWidgets();
    virtual void beginFrame();
    virtual void endFrame();
    virtual QList<PixelMappingElement> replaceElementIds(const QList<PixelMappingElement> &elements, int oldId,
                                                        int newId);
    virtual bool acceptsElement(const PixelMappingElement &element);

signals:
    void choicedDevice(PixelMappingElement currentDevice);
    void removingElement(PixelMappingElement element);
    void changedIdOfDevice(int oldId, int newId);

protected:
    // Set by each kind's constructor, with its root address.
    void setKind(int type, const QString &name);

    WorkContext *m_context;
    int m_controllerType = -1;
    QString m_name;
};
