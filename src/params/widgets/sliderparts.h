#pragma once
#include <QImage>
#include <QtGlobal>
#include <functional>

class Parameter;
class QString;
class QWheelEvent;

// Keeps the undo history suspended from a drag's press to its end, so that
// a drag makes one history point; ends at the latest with its owner.
class DragHistory
{
public:
    DragHistory() = default;
    ~DragHistory() { end(); }
    void begin();
    void end();
    bool isActive() const { return m_active; }

private:
    Q_DISABLE_COPY(DragHistory)
    bool m_active = false;
};

// Shared by the horizontal and the vertical slider.
namespace sliderparts {
// The icon of an icon name: none, a transparent spacer for "spacer", else
// the image file (null when it cannot be read).
QImage icon(const QString &iconName);
// Entry i-1 of the step table for the first entry i above a 500th of the
// span; with the integer rule the step is never below 1.
double stepFor(double span, bool integerRule);
// Wheel notches of the event's main orientation, and whether CTRL is the
// sole modifier (the fine speed).
double wheelSteps(const QWheelEvent *event);
bool fineWheel(const QWheelEvent *event);
// Runs the release's write. When the moves had already written the final
// value the write changes nothing, so the change is announced once more,
// now that the history runs again: the drag's one history point.
void writeDragEnd(Parameter *parameter, bool moved, const std::function<void()> &write);
} // namespace sliderparts
