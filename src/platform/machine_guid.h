#pragma once
#include <QString>
#include <QUuid>

namespace kovra::platform {

// The machine's stable identity (the system's machine id), or the null UUID
// when it cannot be read.
QUuid machineGuid();

// Parses a machine-id file: 32 hex digits, optionally in UUID form.
QUuid machineGuidFromFile(const QString &path);

} // namespace kovra::platform
