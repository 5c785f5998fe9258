/*
 * Keeps a hand-set address list behind a mutex: setEntries() replaces it whole and usableEntries()
 * returns a copy, so readers see no half-made change.
 */
#include "platform/netiface_list.h"

#include <QMutexLocker>

namespace kovra::platform {

FakeNetInterfaceList::FakeNetInterfaceList(QVector<NetInterfaceEntry> entries)
    : m_entries(std::move(entries))
{
}

void FakeNetInterfaceList::setEntries(const QVector<NetInterfaceEntry> &entries)
{
    QMutexLocker lock(&m_lock);
    m_entries = entries;
}

QVector<NetInterfaceEntry> FakeNetInterfaceList::usableEntries()
{
    QMutexLocker lock(&m_lock);
    return m_entries;
}

} // namespace kovra::platform
