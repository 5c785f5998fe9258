#pragma once
#include "control/osc/oscdispatch.h"
#include "control/workcontextaccess.h"

#include <QObject>

class OSCPort;

namespace controltest {

// Stands in for the editor's work context: the main-thread slot, the OSC
// input port and the project's loading flag.
class TestContext : public QObject
{
    Q_OBJECT
public:
    TestContext();
    ~TestContext() override;
    WorkContext *context() { return reinterpret_cast<WorkContext *>(this); }

    OSCPort *port = nullptr;
    bool loading = false;

public slots:
    void callInMainThreadSlot(CallInMainFunc func) { func(); }
};

} // namespace controltest
