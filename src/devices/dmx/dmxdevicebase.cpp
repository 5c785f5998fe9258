/*
 * Supplies the defaults a DMX output falls back on: an id drawn from the work context, 512
 * channels, device id 0, a dispose that does nothing and an eight-byte record of uid and type.
 */
#include "devices/dmx/dmxdevicebase.h"

#include <QDataStream>
#include <QVBoxLayout>
#include <QWidget>

#include "core/msglog.h"
#include "core/workcontext.h"

DMXDeviceBase::DMXDeviceBase(WorkContext *context) : QObject(nullptr)
{
    if (context)
        m_uid = context->nextElementId();
}

void DMXDeviceBase::dispose() {}
int DMXDeviceBase::deviceId() { return 0; }
int DMXDeviceBase::maxChannels() { return 512; }

void DMXDeviceBase::save(QDataStream &stream) { stream << qint32(m_uid) << qint32(m_typeId); }

// Reads in the order save writes; the stored uid replaces the one the constructor drew.
void DMXDeviceBase::load(QDataStream &stream, int)
{
    qint32 uid = 0, type = 0;
    stream >> uid >> type;
    m_uid = uid;
    m_typeId = type;
}

namespace kovra::dmx {

quint32 serialHash(const QString &text)
{
    // "AB" gives 65, then 65 * 31 + 66 = 2081; longer texts wrap modulo 2^32.
    quint32 h = 0;
    for (const char b : text.toUtf8())
        h = h * 31u + quint8(b);
    return h;
}

void warnOversize() { kWarn() << "Oversize buffer with DMX data"; }

} // namespace kovra::dmx

QVBoxLayout *DMXDeviceBase::settingsColumn(QWidget *panel)
{
    panel->setBackgroundRole(QPalette::Window);
    panel->setAutoFillBackground(true);
    panel->setContentsMargins(0, 0, 0, 0);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return layout;
}
