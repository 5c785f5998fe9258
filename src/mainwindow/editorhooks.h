#pragma once

namespace kovra {

// The process-wide hooks the editor's libraries offer, installed once before
// the work context and the main window exist: processor prototypes, the
// slice code of the project, the editor widgets of parameters and the
// control modules' view of the work context.
void installEditorProcessHooks();

} // namespace kovra
