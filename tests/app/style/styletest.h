#pragma once
#include <QColor>
#include <QString>

#include <ostream>

// Readable gtest failure messages for the Qt values these tests compare.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QColor &c, std::ostream *os)
{
    *os << c.name(QColor::HexArgb).toStdString();
}
