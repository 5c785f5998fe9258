#pragma once
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QTransform>

#include <array>

namespace kovra {

// Four (dark end, light end) pairs of references to theme colours, so a set
// always yields the colours of the current theme.
struct IconColorSet
{
    struct Pair
    {
        const QColor *dark;
        const QColor *light;
    };
    Pair normal, active, selected, alternative;
};

constexpr int kIconColorSetCount = 8;

// The colour set at `index`, or null outside 0-7.
const IconColorSet *iconColorSet(int index);

// Gradient map: a source pixel's grey level picks the blend between c1 (black)
// and c2 (white); its alpha scales the result's alpha. Always ARGB32.
QImage tintImage(const QImage &source, const QColor &c1, const QColor &c2);

// One resource image tinted with a colour set, cached process-wide by
// (name, colour-set index, transform) and re-tinted in place on theme changes.
class IconStylizer : public QObject
{
    Q_OBJECT
public:
    ~IconStylizer() override;

    static IconStylizer *icon(const QString &fileName, int colorSet,
                              const QTransform &transform = QTransform());
    static QPixmap tintedPixmap(const QString &fileName, const QColor &dark, const QColor &light);
    static void restyleAll();
    static void deleteAll();

    IconStylizer *mirrored(bool horizontal, bool vertical);
    void restyle();

    const QString name;
    const int colorSet;
    QImage source;
    QImage source2x; // the "@2x" variant beside the file, when there is one
    QIcon qicon; // the Normal, Active and Selected looks as a Qt icon, at both resolutions
    QPixmap normalPixmap;
    QPixmap activePixmap;
    QPixmap altPixmap;
    QPixmap selectedPixmap;
    const QTransform transform;

private:
    IconStylizer(const QString &fileName, int colorSet, const QTransform &transform);
};

inline IconStylizer *stylizedIcon(const QString &fileName, int colorSet)
{
    return IconStylizer::icon(fileName, colorSet, QTransform());
}

// The cache key of a triple; equal triples share a key, different ones never do.
QString iconCacheKey(const QString &fileName, int colorSet, const QTransform &transform);

} // namespace kovra
