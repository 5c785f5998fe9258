#include "app/kovraapplication.h"
#include "app/startupoptions.h"
#include "app/style/appstyle.h"
#include "control/keyscontrolmanager.h"
#include <QCommandLineParser>
#include <QIcon>
#include <QTextCodec>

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

void KovraApplication::quitWithoutConfirm()
{
    m_noQuitConfirm = true;
    if (m_mainWindow)
        QMetaObject::invokeMethod(m_mainWindow, "close");
}

} // namespace kovra
