#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace kovra {

using ReplacePairs = QList<QPair<QString, QString>>;

// The replacement rules learnt while the program runs, never saved: a pair
// ("*", folder) names a folder searched recursively, any other pair maps a
// folder prefix to a replacement folder.
ReplacePairs &replacementRules();

// The first existing file a pair makes of the path (each pair tried alone on
// the unchanged path: present case-sensitively, replaced without regard to
// case), "_CANCEL_" when a pair turns the path into that, else empty.
QString applyReplacePairs(const QString &path, const ReplacePairs &pairs);
// An existing file found through the rules, else empty.
QString findWithRules(const QString &path, const ReplacePairs &rules);
// The first file named `fileName` under `folder` and its sub-folders;
// symbolic links are never followed.
QString findRecursively(const QString &folder, const QString &fileName);

// The "MEDIASREPLACE" form: quint32 count, then target and replacement per
// pair. Damaged bytes give no pairs.
ReplacePairs readReplacePairs(const QByteArray &bytes);
QByteArray writeReplacePairs(const ReplacePairs &pairs);
// "@node@", "@ip4@" and "@ipNode@" (the address from its last dot on).
ReplacePairs slavePlaceholders(const QString &nodeName, const QString &ip4);

} // namespace kovra
