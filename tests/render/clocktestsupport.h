#pragma once
#include <QtGlobal>
#include <atomic>
#include <memory>

#include "core/intervalclock.h"

// Time that only moves when the test says so; starts well away from 0.
class FakeTime
{
public:
    kovra::MicrosClock clock() const
    {
        auto t = m_now;
        return [t] { return t->load(); };
    }
    void advance(qint64 micros) { *m_now += micros; }
    void advanceSeconds(double s) { advance(qint64(s * 1000000.0)); }

private:
    std::shared_ptr<std::atomic<qint64>> m_now = std::make_shared<std::atomic<qint64>>(5000000000);
};
