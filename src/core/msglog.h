#pragma once
#include <QLoggingCategory>

// The program's own messages: always written to the log file, whatever the
// debug mode (other categories' debug lines only in debug mode).
Q_DECLARE_LOGGING_CATEGORY(lcMsg)

#define kMsg() qCDebug(lcMsg)
#define kInfo() qCInfo(lcMsg)
#define kWarn() qCWarning(lcMsg)
#define kCrit() qCCritical(lcMsg)
