/*
 * Holds one device's fixtures in a map by id, together with their panel rows, the current
 * selection and the stored form. The map owns its fixtures, and changes to it are made under the
 * mutex lent by the controller. Choosing a fixture goes through its title button: the click sets
 * m_currentFixture and emits choicedDevice, so code that selects by program either clicks the
 * button or sets the id and emits by itself. A derived kind calls startPanel() first, because the
 * later panel steps use m_panel as parent.
 */
#include "devices/dmx/fixtureholder.h"

#include <QDataStream>
#include <QMessageBox>
#include <QMutex>
#include <QVBoxLayout>

#include "core/streamcount.h"
#include "core/workcontext.h"
#include "devices/dmx/fixturewidgets.h"
#include "params/widgets/buttonwidget.h"

namespace {

// id, pixels, start, then the pixel type's count and six codes.
constexpr qint64 kFixtureBytes = 4 * 3 + 4 * 7;

} // namespace

FixtureDeviceHolder::FixtureDeviceHolder(WorkContext *context, const QString &unit)
    : QObject(nullptr), m_context(context), m_unit(unit)
{
    // Without a context the id stays 0.
    if (context)
        m_id = context->nextElementId();
}

// m_panel is a QPointer, so it reads as null once the panel is destroyed, and the rows are then
// left alone.
FixtureDeviceHolder::~FixtureDeviceHolder() { deleteFixtures(m_fixtures, m_panel); }

PixelMappingElement FixtureDeviceHolder::fixtureElement(int fixtureId) const
{
    PixelMappingElement e;
    // An unknown fixture still gives an element with both ids; just its pixel count stays at the
    // default.
    if (Fixture *f = m_fixtures.value(fixtureId))
        e.pixelCount = f->pixels;
    e.deviceId = m_id;
    e.elementId = fixtureId;
    e.pixelOffset = 0;
    return e;
}

QString FixtureDeviceHolder::fixtureInfo(int fixtureId) const
{
    Fixture *f = m_fixtures.value(fixtureId);
    if (!f || !isBound())
        return QString();
    // Stored starts are 0-based and shown 1-based, with the end included: start 30 with 10 pixels
    // of 3 channels has length 30 and shows as [31 - 60].
    return QStringLiteral("%1 -> Fixture %4 [%2 - %3]")
        .arg(outputTitle())
        .arg(f->start + 1)
        .arg(f->start + f->length())
        .arg(f->pixelType.toString());
}

// Panel -------------------------------------------------------------------------

QVBoxLayout *FixtureDeviceHolder::startPanel(QWidget *parent)
{
    m_panel = new QWidget(parent);
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    return layout;
}

void FixtureDeviceHolder::addSettingsArea(QVBoxLayout *layout)
{
    // The output's settings get a layout of their own, so clearSettingsArea() can empty it without
    // touching the rest of the panel.
    m_settingsLayout = new QVBoxLayout();
    m_settingsLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_settingsLayout);
}

void FixtureDeviceHolder::addFixtureSection(QVBoxLayout *layout)
{
    layout->addWidget(m_correction.buildPanel(m_panel));
    const FixtureListSection section = addFixtureListSection(m_panel, layout);
    m_fixtureList = section.list;
    connect(section.add, &ButtonWidget::clicked, this, &FixtureDeviceHolder::addFixtureButonClick);
    connect(section.remove, &ButtonWidget::clicked, this, &FixtureDeviceHolder::deleteCurrentFixture);
}

void FixtureDeviceHolder::clearSettingsArea() { clearWidgetLayout(m_settingsLayout); }

void FixtureDeviceHolder::connectFixtureTitle(Fixture *f)
{
    // The lambdas keep the id and not the pointer, because a deleted fixture's button lives on
    // until its deferred deletion. A late click then fails the contains() check and is ignored.
    const int id = f->id;
    connect(f->titleButton, &ButtonWidget::clicked, this, [this, id] {
        if (m_fixtures.contains(id)) {
            m_currentFixture = id;
            emit choicedDevice(fixtureElement(id));
        }
    });
    connect(f->titleButton, &ButtonWidget::hovered, this,
            [this, id](bool on) { emit hoverDevice(fixtureElement(id), on); });
}

void FixtureDeviceHolder::updateFixtureTitle(Fixture *f)
{
    if (f->titleButton)
        f->titleButton->setText(QStringLiteral("Fixture %3 [%1 - %2]")
                                    .arg(f->start + 1)
                                    .arg(f->start + f->length())
                                    .arg(f->pixelType.toString()));
    if (f->totalLabel)
        f->totalLabel->setText(QStringLiteral("Total %1: ").arg(m_unit) + QString::number(f->length()));
}

void FixtureDeviceHolder::emitCurrent()
{
    if (m_fixtures.contains(m_currentFixture))
        emit choicedDevice(fixtureElement(m_currentFixture));
}

void FixtureDeviceHolder::selectFirstFixture()
{
    if (m_fixtures.isEmpty())
        return;
    // The first entry is the one with the lowest id. Its button is pushed silently, so a caller
    // that wants choicedDevice has to call emitCurrent() afterwards.
    Fixture *first = m_fixtures.first();
    m_currentFixture = first->id;
    showFixtureSelected(first);
}

// Fixtures ----------------------------------------------------------------------

Fixture *FixtureDeviceHolder::newFixture(int start)
{
    auto *f = new Fixture;
    // Without a context the id is one more than the count: with two fixtures in the table the new
    // one gets 3. The fixture is not in the table yet and belongs to the caller until it is
    // adopted.
    f->id = m_context ? m_context->nextElementId() : m_fixtures.size() + 1;
    f->start = start;
    return f;
}

void FixtureDeviceHolder::replaceFixture(Fixture *f)
{
    // The swap happens under one lock, so the sender thread finds either the old fixture or the
    // new one. `f` must be a separate object from the stored one, which is deleted here. A null
    // m_lock makes the locker do nothing.
    QMutexLocker lock(m_lock);
    if (Fixture *old = m_fixtures.take(f->id)) {
        if (old->rowWidget) {
            old->rowWidget->hide();
            old->rowWidget->deleteLater();
        }
        delete old;
    }
    m_fixtures.insert(f->id, f);
}

void FixtureDeviceHolder::adoptFixture(Fixture *f)
{
    // The row comes first because it creates the title button, and the table entry must be in
    // place before the click, since the click handler ignores ids that are not in the table.
    buildFixtureRow(f);
    replaceFixture(f);
    m_currentFixture = f->id;
    if (f->titleButton)
        f->titleButton->click(); // selects it and emits choicedDevice
    else
        emit choicedDevice(fixtureElement(f->id));
}

void FixtureDeviceHolder::deleteCurrentFixture()
{
    Fixture *f = m_fixtures.value(m_currentFixture);
    if (!f)
        return;
    if (m_fixtures.size() == 1) {
        const auto answer = QMessageBox::question(m_panel, QStringLiteral("Deleting..."),
                                                  QStringLiteral("This is the last fixture. Remove the device?"),
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer == QMessageBox::Yes) {
            // Sent while the fixture is still in the table, because fixtureElement() reads its
            // pixel count there.
            emit removingElement(fixtureElement(f->id));
            // This object is destroyed during the emit, so no member may be used after it and the
            // return must follow directly.
            emit removingDevice(); // the controller deletes this device
            return;
        }
        {
            // The kept fixture goes back to channel 0 and the default size. Only the data change
            // needs the lock; the widgets are updated after it is released.
            QMutexLocker lock(m_lock);
            f->start = 0;
            f->pixels = defaultPixels();
        }
        showFixtureValues(f);
        updateFixtureTitle(f);
    } else {
        emit removingElement(fixtureElement(f->id));
        {
            QMutexLocker lock(m_lock);
            // Once it is out of the table under the lock, the sender thread can no longer look the
            // fixture up, so the delete below can run unlocked.
            m_fixtures.remove(f->id);
        }
        if (f->rowWidget) {
            f->rowWidget->hide();
            f->rowWidget->deleteLater();
        }
        delete f;
        selectFirstFixture();
    }
    // Announces the newly selected first fixture, or the kept one with its reset size.
    emitCurrent();
}

void FixtureDeviceHolder::removeAllFixtures()
{
    QMutexLocker lock(m_lock);
    deleteFixtures(m_fixtures, m_panel);
    // No fixture is current now, so emitCurrent() stays silent until another is selected.
    m_currentFixture = -1;
}

// Storage -----------------------------------------------------------------------

void FixtureDeviceHolder::saveFixtures(QDataStream &stream) const
{
    // readFixtures() reads the fields back in this same order, so the two must change together,
    // along with kFixtureBytes if a fixture's record changes.
    stream << qint32(m_id);
    m_correction.save(stream);
    stream << qint32(m_fixtures.size());
    for (const Fixture *f : m_fixtures)
        stream << qint32(f->id) << qint32(f->pixels) << qint32(f->start) << f->pixelType;
}

bool FixtureDeviceHolder::readFixtures(QDataStream &stream, bool stopOnBadHeader, QList<Fixture *> &read)
{
    qint32 id = 0;
    stream >> id;
    m_correction.restore(stream);
    // Leaving here keeps the id and fixtures, but the correction has already been restored from
    // the stream.
    if (stopOnBadHeader && stream.status() != QDataStream::Ok)
        return false;
    m_id = id;
    removeAllFixtures();
    quint32 count = 0;
    if (!kovra::readCount(stream, count, kFixtureBytes))
        return false;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        // Read fixtures have no rows and are not in the table. The caller owns those in `read` and
        // has to adopt or delete them.
        auto *f = new Fixture;
        qint32 fid = 0, pixels = 0, start = 0;
        stream >> fid >> pixels >> start >> f->pixelType;
        f->id = fid;
        f->pixels = pixels;
        f->start = start;
        read << f;
    }
    return true;
}
