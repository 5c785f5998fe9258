#pragma once
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include "devices/dmx/correction.h"
#include "devices/dmx/devicecorrection.h"
#include "pixelmap/pixelmappingelement.h"
#include "pixelmap/pixeltype.h"

class ButtonWidget;
class QComboBox;
class QDataStream;
class QLabel;
class QMutex;
class QSpinBox;
class QVBoxLayout;
class QWidget;
class WorkContext;

// One run of pixels on a device: start channel or byte (0-based), pixel
// count and pixel type.
struct Fixture
{
    int id = 0;
    int start = 0;
    int pixels = 1;
    QWidget *rowWidget = nullptr;
    PixelType pixelType;

    int length() const { return int(pixelType.channelCount) * pixels; }

    // Row widgets, set by the panel.
    ButtonWidget *titleButton = nullptr;
    QSpinBox *offsetBox = nullptr;
    QSpinBox *pixelsBox = nullptr;
    QComboBox *typeEditor = nullptr;
    QLabel *totalLabel = nullptr;
};

// What a DMX universe and a serial device hold alike: an id, the fixtures
// with their rows in the panel, the colour correction, and the output they
// are bound to (an interface, a port). Fixtures and the binding change under
// the controller's mutex.
class FixtureDeviceHolder : public QObject
{
    Q_OBJECT
public:
    ~FixtureDeviceHolder() override;

    int id() const { return m_id; }
    const QMap<int, Fixture *> &fixtures() const { return m_fixtures; }
    Fixture *fixture(int id) const { return m_fixtures.value(id); }
    PixelMappingElement fixtureElement(int fixtureId) const;
    // Empty for an unknown fixture or without an output.
    QString fixtureInfo(int fixtureId) const;
    int currentFixture() const { return m_currentFixture; }
    // Null: raw output.
    CorrectionChain *chains() { return m_correction.chains(); }
    void setLogCorrection(bool on) { m_correction.setLogCorrection(on); }

    // The controller's mutex, taken around every change the sender thread
    // could see.
    void setLock(QMutex *lock) { m_lock = lock; }
    QWidget *panel() const { return m_panel; }
    virtual void buildPanel(QWidget *parent) = 0;
    virtual void save(QDataStream &stream) const = 0;
    void deleteCurrentFixture();

    // Bound to an output that sends.
    virtual bool isBound() const = 0;
    // The device's box caption; kept while unbound.
    virtual QString caption() const = 0;
    // The device's row in the element chooser.
    virtual QString chooserTitle() const { return caption(); }

signals:
    void titleChanged();
    void choicedDevice(PixelMappingElement currentDevice);
    void hoverDevice(PixelMappingElement fixture, bool hover);
    void removingElement(PixelMappingElement element);
    void removingDevice();

public slots:
    virtual void addFixtureButonClick() = 0;

protected:
    // unit names the fixture's length in its total label ("channels", "bytes").
    FixtureDeviceHolder(WorkContext *context, const QString &unit);

    // The output's long name in the fixture info.
    virtual QString outputTitle() const = 0;
    // The pixels the last fixture goes back to when it is kept.
    virtual int defaultPixels() const = 0;
    virtual void buildFixtureRow(Fixture *f) = 0;

    // The panel with its margins, and the settings area of the output.
    QVBoxLayout *startPanel(QWidget *parent);
    void addSettingsArea(QVBoxLayout *layout);
    // The correction panel and the fixture list with its buttons.
    void addFixtureSection(QVBoxLayout *layout);
    // Choosing and hovering a fixture's title, on a built row.
    void connectFixtureTitle(Fixture *f);
    void updateFixtureTitle(Fixture *f);
    void emitCurrent();
    void selectFirstFixture();
    void removeAllFixtures();
    void clearSettingsArea();
    // A fixture with the next id at start, for addFixture to size.
    Fixture *newFixture(int start);
    // The fixture's row is built and it takes its id's place (an earlier
    // one with that id goes), then it is made current.
    void adoptFixture(Fixture *f);
    // Under the lock, in place of a fixture with its id.
    void replaceFixture(Fixture *f);

    // The id, correction and fixtures.
    void saveFixtures(QDataStream &stream) const;
    // The id and correction, then the fixtures into `read` (not yet in the
    // table); false where the stream stopped. stopOnBadHeader keeps the id
    // and fixtures when the id and correction did not read.
    bool readFixtures(QDataStream &stream, bool stopOnBadHeader, QList<Fixture *> &read);

    int m_id = 0;
    WorkContext *m_context;
    QString m_unit;
    DeviceCorrection m_correction;
    int m_currentFixture = -1;
    QMap<int, Fixture *> m_fixtures;
    QVBoxLayout *m_fixtureList = nullptr;
    QVBoxLayout *m_settingsLayout = nullptr;
    QPointer<QWidget> m_panel;
    QMutex *m_lock = nullptr;
};
