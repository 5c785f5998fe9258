#include "core/msglog.h"

// Debug lines of "MSG" are enabled so the log handler sees them and decides.
Q_LOGGING_CATEGORY(lcMsg, "MSG", QtDebugMsg)
