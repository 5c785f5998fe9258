#include "app/kovraapplication.h"
#include "app/startupoptions.h"
#include "app/style/appstyle.h"
#include "platform/glcontext/glgate.h"
#include <QCommandLineParser>
#include <QIcon>
#include <QTextCodec>
#include <QWidget>

namespace kovra {

KovraApplication *kovraApp = nullptr;

// Holds, from the start, the place among the application's event filters
// that the key map takes once the control system exists: filters installed
// later run before it.
class KovraApplication::KeyFilterPlace : public QObject
{
public:
    using QObject::QObject;
    QPointer<QObject> filter;

    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        return filter && filter->eventFilter(receiver, event);
    }
};

KovraApplication::KovraApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    initStyleResources(); // the icon lives in the style's resource tree
    setWindowIcon(QIcon(QStringLiteral(":/icons/icon.ico")));
    QCommandLineParser parser;
    addCommandLineOptions(parser);
    m_noQuitConfirm = parser.isSet(QStringLiteral("noQuitConfirm"));
    m_keyFilter = new KeyFilterPlace(this);
    installEventFilter(m_keyFilter);
}

void KovraApplication::setKeyFilter(QObject *filter)
{
    m_keyFilter->filter = filter;
}

namespace {
// A window's repaint ends with Qt composing the window's GL widgets into it,
// with GL calls of its own on this thread.
bool isRepaint(const QObject *receiver, const QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::UpdateRequest && type != QEvent::Expose)
        return false;
    return receiver->isWindowType() || (receiver->isWidgetType() && static_cast<const QWidget *>(receiver)->isWindow());
}
} // namespace

bool KovraApplication::notify(QObject *receiver, QEvent *event)
{
    if (receiver && event && isRepaint(receiver, event) && GLGate::enabled()) {
        // Only with the render mutex: the repaint takes it inside, and the
        // gate must never be held without it there.
        if (QMutex *render = m_repaintMutex.load(std::memory_order_acquire)) {
            GLGate::Scope glTurn(render);
            return QApplication::notify(receiver, event);
        }
    }
    return QApplication::notify(receiver, event);
}

void KovraApplication::quitWithoutConfirm()
{
    m_noQuitConfirm = true;
    if (m_mainWindow)
        QMetaObject::invokeMethod(m_mainWindow, "close");
}

} // namespace kovra
