#pragma once
#include <QColor>
#include <QString>

#include "params/widgets/uigraphicscache.h"

// An entry's round name label, rendered once per look by the cache.
class CenterGrip : public UIGraphicsItem
{
public:
    CenterGrip(int radius, const QColor &background, const QColor &textColor, const QString &text);

    QByteArray key() const override;
    QSize size() const override { return QSize(2 * r, 2 * r); }
    void paint(QPainter *painter) override;

    // The label's text with its breaks.
    const QString &wrappedText() const { return text; }
    int lineCount() const { return lines; }
    int longestLine() const { return longest; }
    // The pixel size the text is drawn at.
    int fontPixelSize() const;

    qint32 r;
    QColor background;
    QColor textColor;
    QString text;
    qint32 longest = 0;
    qint32 lines = 1;
};
