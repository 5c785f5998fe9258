#include "app/kovraapplication.h"
#include "app/startupoptions.h"
#include "app/style/appstyle.h"
#include "control/keyscontrolmanager.h"
#include "platform/glcontext/glgate.h"
#include <QCommandLineParser>
#include <QIcon>
#include <QTextCodec>
#include <QWidget>

namespace kovra {

KovraApplication *kovraApp = nullptr;

KovraApplication::KovraApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    initStyleResources(); // the icon lives in the style's resource tree
    setWindowIcon(QIcon(QStringLiteral(":/icons/icon.ico")));
    QCommandLineParser parser;
    addCommandLineOptions(parser);
    m_noQuitConfirm = parser.isSet(QStringLiteral("noQuitConfirm"));
    // Sees every key before any window or widget does.
    installEventFilter(KeysControlManager::instance());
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
