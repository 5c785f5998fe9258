#pragma once
#include <QByteArray>
#include <QList>
#include <QRect>
#include <QSize>
#include <QUuid>

class ProjectProperties;

namespace kovra {

// The output window's placement as the project keeps it.
struct DisplayPlacement
{
    QRect geometry;
    bool fullScreen = false;
};

QByteArray encodeDisplayPlacement(const DisplayPlacement &placement);
// False (and `out` untouched) for a record that is short or unreadable.
bool decodeDisplayPlacement(const QByteArray &bytes, DisplayPlacement &out);

// A list of screen rectangles (the wall's screens).
QByteArray encodeScreenRects(const QList<QRect> &rects);
// A stream error gives an empty list.
QList<QRect> decodeScreenRects(const QByteArray &bytes);

// A slave's answer to a display-data request: the format version, the
// project's id and the geometries of all its screens.
constexpr qint32 kDisplaysDataVersion = 0x20301;
QByteArray encodeDisplaysData(const QUuid &projectId, const QList<QRect> &screens);
bool decodeDisplaysData(const QByteArray &bytes, QUuid &projectId, QList<QRect> &screens);

// Property keys of the display set-up.
extern const char *const kDisplayKey;      // "DISP"
extern const char *const kMultiDisplayKey; // "MDISP"
extern const char *const kCurrentDestinationKey; // "CURDST"
extern const char *const kSlaveResolutionKey;    // "RESSLV"

// A slave's render size as "RESSLV" holds it: width and height, 32-bit
// big-endian. A missing or short record gives an invalid size.
QByteArray encodeSlaveResolution(const QSize &size);
QSize decodeSlaveResolution(const QByteArray &bytes);

// Whether the output may be repainted on this node: a master shows nothing
// while a snapshot other than the base one is current, a slave only its own.
struct OutputNetworkState
{
    bool enabled = false;
    bool master = false;
    bool slave = false;
    QUuid entityId;
};
bool outputShownForNode(const OutputNetworkState &network, const QUuid &currentSnapshot);

} // namespace kovra
