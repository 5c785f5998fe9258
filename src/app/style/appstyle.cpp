/*
 * Builds the application's look from compiled-in resources. The path runs from resources to fonts,
 * then to the proxy style, the colour theme and the default font, with setupApplicationStyle()
 * calling the steps in that order. Resource and font loading each keep static state, so repeated
 * calls do the work once.
 */
#include "app/style/appstyle.h"

#include "app/style/myproxystyle.h"
#include "app/style/theme.h"
#include "core/msglog.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initStyleResourceTree() { Q_INIT_RESOURCE(style); }

namespace kovra {

QString uiFontFamily() { return QStringLiteral("DejaVu Sans"); }
QString monospaceFontFamily() { return QStringLiteral("DejaVu Sans Mono"); }
QString segmentFontFamily() { return QStringLiteral("DSEG7 Classic"); }

void initStyleResources()
{
    // The comma expression runs the registration and yields true; a static local is initialised
    // once, even when threads race.
    static const bool done = (initStyleResourceTree(), true);
    Q_UNUSED(done);
}

bool loadStyleFonts()
{
    initStyleResources();
    static const char *const files[] = {
        ":/fonts/DejaVuSans.ttf",          ":/fonts/DejaVuSans-Bold.ttf",
        ":/fonts/DejaVuSansMono.ttf",      ":/fonts/DejaVuSansMono-Bold.ttf",
        ":/fonts/DSEG7Classic-Regular.ttf", ":/fonts/DSEG7Classic-Bold.ttf",
    };
    // A later call returns the first result without trying again, so a failed font stays failed
    // until the program restarts.
    static bool loaded = false;
    static bool ok = true;
    if (loaded)
        return ok;
    loaded = true;
    for (const char *file : files) {
        // Qt returns -1 on failure. The loop goes on, so one bad font does not cost the others.
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0) {
            kWarn() << "Font" << file << "could not be loaded";
            ok = false;
        }
    }
    // The Windows families the code names stand for these roles.
    QFont::insertSubstitution(QStringLiteral("Segoe UI"), uiFontFamily());
    QFont::insertSubstitution(QStringLiteral("Lucida Console"), monospaceFontFamily());
    QFont::insertSubstitution(QStringLiteral("Digital Dismay"), segmentFontFamily());
    return ok;
}

MyProxyStyle *setupApplicationStyle(int themeIndex, bool dontUseNativeDialogs)
{
    // Comes first so that the fonts and substitutions exist before the style, theme and default
    // font are set.
    loadStyleFonts();
    auto *style = new MyProxyStyle;
    // QApplication takes ownership and deletes the previous style, so the returned pointer is
    // valid until another style is set.
    QApplication::setStyle(style);
    applyColorTheme(themeIndex);
    style->dontUseNativeDialogs = dontUseNativeDialogs;
    QApplication::setFont(theme::NormalFont);
    return style;
}

} // namespace kovra
