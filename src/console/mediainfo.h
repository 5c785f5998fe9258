#pragma once
#include <QString>

// The MediaInfo library, loaded by name on first use through its own
// dynamic loader; without it every call yields nothing.
namespace mediainfo {
bool isAvailable();
// The library's HTML report of a file; empty without the library.
QString htmlReport(const QString &path);
} // namespace mediainfo
