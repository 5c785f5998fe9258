#pragma once
#include <QByteArray>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <functional>

class AreaSource;

namespace kovra {

// What sources need of the project, the undo history, the clock controller
// and the master renderer, which live in libraries above this one. Their
// owners install the hooks at start-up; an unset hook reads as "absent"
// (no property, history position 0, no agent key, no test patterns, nothing
// to register with).
struct SourcesHost
{
    // Value of a key in the project's current property group; invalid when absent.
    std::function<QVariant(const QString &key)> projectProperty;
    // Value of a key in one machine's property group; empty when absent.
    std::function<QByteArray(const QUuid &owner, const QString &key)> machineProperty;
    // The machine the project is being written for; null for a plain save.
    std::function<QUuid()> targetMachineId;
    std::function<int()> historyPosition;
    std::function<QString()> agentKey;
    std::function<bool()> busy;
    std::function<bool()> testPatternMode;
    std::function<QSize()> outputSize;
    std::function<uint(const QSize &)> testPatternTexture;
    // The work context's texture drawer over a rectangle in the current GL state.
    std::function<void(const QRectF &rect, uint texture)> drawTexture;
    // May replace the path; false when the file stays missing.
    std::function<bool(QString &path, AreaSource *source)> resolveMissingMedia;
    // Stand-ins for the clock controller: tick receivers run
    // beginMasterRender on every rendered frame; a frame request wakes the
    // render loop. Unset, sources register with the existing controller.
    std::function<void(AreaSource *)> addTickReceiver;
    std::function<void(AreaSource *)> removeTickReceiver;
    std::function<void()> requestFrame;
    // Slices: the selected slices that show the source's deck lose it; the
    // source is bound to the selected slices through a deck.
    std::function<void(AreaSource *)> detachFromSelectedAreas;
    std::function<void(AreaSource *)> assignToSelectedAreas;
    std::function<void()> demandUndoState;
    // The project's current element when it is a slice: whether there is
    // one, its bound source, binding another (null unbinds).
    std::function<bool()> currentIsSlice;
    std::function<AreaSource *()> currentSliceSource;
    std::function<void(AreaSource *)> setCurrentSliceSource;
    // Monotonic milliseconds for ghost ages; tests replace it.
    std::function<qint64()> clockMs;
};

void setSourcesHost(const SourcesHost &host);
const SourcesHost &sourcesHost();

// ProjectProperties::doubleValue: absent gives the fallback, anything that
// does not convert gives 0.
double projectDouble(const QString &key, double fallback);
int projectInt(const QString &key, int fallback);
int historyPosition();
QString agentKey();
bool contextBusy();
bool showsTestPatterns();
qint64 hostClockMs();

} // namespace kovra
