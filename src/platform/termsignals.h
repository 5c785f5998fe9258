#pragma once

class QCoreApplication;

namespace kovra::platform {

// SIGTERM, SIGINT and SIGHUP (session end, Ctrl+C) end the event loop of `app`
// as a normal quit, so the editor's clean-up after the loop still runs.
void quitOnTerminationSignals(QCoreApplication *app);

} // namespace kovra::platform
