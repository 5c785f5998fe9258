#pragma once

namespace kovra {

// Environment variables, the default OpenGL surface format and the OpenGL
// application attributes of the editor. Call before the application object
// exists: Qt reads the sharing attribute only while the application is made.
void prepareProcessEnvironment();

// The colour theme stored by the main window in the "STYLE" entry of the
// default store's "parameters" record; 0 when the record or the entry is
// missing, and 0 with a warning when the record cannot be read.
int themeNumberFromParameters();

} // namespace kovra
