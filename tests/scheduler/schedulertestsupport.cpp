/*
 * Makes the schedules read the fake's time, and clears that clock again on destruction.
 */
#include "schedulertestsupport.h"

#include "scheduler/tasktrigger.h"

namespace kovra::test {

FakeClock::FakeClock(const QDateTime &start) : m_now(start)
{
    TimeSchedule::setClock([this] { return m_now; });
}

FakeClock::~FakeClock()
{
    TimeSchedule::setClock({});
}

} // namespace kovra::test
