#pragma once

class QString;

namespace kovra {

class MyProxyStyle;

// Registers the style's compiled-in resources (fonts, icons); idempotent.
void initStyleResources();

// Adds the shipped fonts to the application's font database and maps the
// family names the code asks for ("Segoe UI", "Lucida Console",
// "Digital Dismay") to them, so the look does not depend on the machine's
// fonts. Returns false when a font could not be loaded (logged).
bool loadStyleFonts();

// Start-up's one call for the look: fonts, a new MyProxyStyle installed as the
// application style, the colour theme (0-4, as stored under "STYLE") and the
// no-native-dialogs flag (setting "DONT_USE_NATIVE_DIALOGS"). The application
// owns the returned style.
MyProxyStyle *setupApplicationStyle(int themeIndex, bool dontUseNativeDialogs);

// Family names of the shipped fonts.
QString uiFontFamily();
QString monospaceFontFamily();
QString segmentFontFamily();

} // namespace kovra
