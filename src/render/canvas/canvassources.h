#pragma once
#include <QSize>
#include <QString>
#include <functional>

class AreaSource;
class WorkContext;

// What the canvas asks of a slice's source and of the sources factory. The
// sources library fills it in when it makes a factory; until then the canvas
// shows no source and binds no dropped file.
struct CanvasSources
{
    // The name the canvas shows (texture and orientation come through the
    // slice's SliceSource).
    std::function<QString(const AreaSource *)> displayName;
    // The frame size the slice's source has of its own: empty for none, for
    // the context's default source and for a movie not loaded yet.
    std::function<QSize(WorkContext *, const AreaSource *)> ownFrameSize;
    // Makes a source of the file with the kind `type` and binds it to the
    // selected slices; a file that makes nothing (or a damaged picture) is
    // reported and binds nothing.
    std::function<void(WorkContext *, int type, const QString &path)> bindFile;
};

namespace kovra {
// The process's one set.
inline CanvasSources &canvasSources()
{
    static CanvasSources sources;
    return sources;
}
} // namespace kovra
