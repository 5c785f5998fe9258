#pragma once
#include <QByteArray>
#include <QString>
#include <functional>

namespace kovra::test {

// Processes events until `done` holds or `timeoutMs` passes; returns done().
bool waitFor(const std::function<bool()> &done, int timeoutMs = 5000);

// Bytes as lower-case hex, for readable golden comparisons.
QString hex(const QByteArray &bytes);
QByteArray fromHex(const char *text);

} // namespace kovra::test
