#pragma once
#include <QByteArray>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QVector>

#include "outputs/channel/sceneformat.h"

class MasterRender;
class Project;
class WorkContext;
struct AgentDescription;

// What the editor canvas shows, for the scene's view flags; absent without a canvas.
struct AgentCanvasView
{
    bool present = false;
    QPointF mouse;
    // The current edit entry's corners in the shown map (3 or 4), empty without one.
    QVector<QPointF> entryCorners;
};

// Everything one scene message is made of.
struct AgentSceneInput
{
    Project *project = nullptr;
    WorkContext *context = nullptr;  // scene change flags
    MasterRender *render = nullptr;  // slice pictures; may be uninitialised
    const AgentDescription *reference = nullptr;
    AgentCanvasView view;
};

namespace agentscene {
using scene::kHeaderSize;
constexpr int kVersion = 0x20102;
using scene::kRecordSize;
constexpr int kArrayHeaderSize = scene::kBlockHeaderSize;
constexpr int kEmptyArrays = 3;
constexpr int kOutlineVertexBytes = scene::kMaskVertexBytes;
} // namespace agentscene

// Scale of the slice pictures: the part of the host's input texture the
// picture fills, per axis.
QSizeF agentPictureScale(const AgentDescription &agent);

// The scene message the FFGL plug-in draws: header, one record per slice with
// its mask sub-records, then the byte arrays they index. Appends to `out`;
// nothing without a reference agent or without slices.
void serializeScene(const AgentSceneInput &input, QByteArray &out);
