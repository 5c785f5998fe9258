/*
 * Turns source images into theme-coloured pixmaps and keeps one shared object per combination of
 * file, colour set and transform. A lookup either returns the cached object or loads the image,
 * tints it in restyle and stores it. The source images stay in the object, so a theme change needs
 * only restyleAll, which recolours in place without reading files and keeps handed-out pointers
 * valid. deleteAll ends the life of those objects, after which earlier pointers must not be used.
 */
#include "app/style/iconstylizer.h"
#include <QFile>

#include "app/style/appstyle.h"
#include "app/style/theme.h"
#include "core/msglog.h"

#include <QHash>
#include <QMap>

namespace kovra {

namespace {

using namespace theme;

// Dark end -> light end per look: Normal, Active, Selected, alternative.
const IconColorSet kColorSets[kIconColorSetCount] = {
    {{&ControlDark, &UIText}, {&UIText, &ControlDark}, {&ControlDark, &Selected}, {&Selected, &ControlDark}},
    {{&ControlDark, &UIText}, {&ControlDark, &UIText}, {&ControlDark, &UIText}, {&ControlDark, &UIText}},
    {{&UIText, &Selected}, {&UIText, &Selected}, {&ControlDark, &UIText}, {&ControlDark, &UIText}},
    {{&UIText, &Selected}, {&UIText, &Selected}, {&ControlDark, &Selected}, {&ControlDark, &Selected}},
    {{&UIText, &UIText}, {&UIText, &UIText}, {&ControlDark, &UIText}, {&ControlDark, &UIText}},
    {{&Transparent, &UIText}, {&Transparent, &UIText}, {&Transparent, &Selected}, {&Transparent, &Selected}},
    {{&UIText, &Transparent}, {&UIText, &Transparent}, {&UIText, &Selected}, {&UIText, &Selected}},
    {{&Selected, &UIText}, {&Selected, &UIText}, {&UIText, &ControlDark}, {&UIText, &ControlDark}},
};

// The map owns its objects until deleteAll. Being a function-local static, it is built on first
// use, independent of static initialisation order elsewhere.
QMap<QString, IconStylizer *> &cache()
{
    static QMap<QString, IconStylizer *> map;
    return map;
}

// Gives c1 at v = 0 and c2 at v = 255. The difference may be negative: from 200 to 100 with v =
// 128 it is -12800 / 255 = -50, so the result is 150.
inline int blend(int c1, int c2, int v) { return (c2 - c1) * v / 255 + c1; }

} // namespace

const IconColorSet *iconColorSet(int index)
{
    if (index < 0 || index >= kIconColorSetCount)
        return nullptr;
    return &kColorSets[index];
}

QImage tintImage(const QImage &source, const QColor &c1, const QColor &c2)
{
    if (source.isNull())
        return QImage();
    // Straight (not premultiplied) alpha, so grey level and alpha read apart.
    const QImage src = source.convertToFormat(QImage::Format_ARGB32);
    QImage out(src.size(), QImage::Format_ARGB32);
    const int r1 = c1.red(), g1 = c1.green(), b1 = c1.blue(), a1 = c1.alpha();
    const int r2 = c2.red(), g2 = c2.green(), b2 = c2.blue(), a2 = c2.alpha();
    for (int y = 0; y < src.height(); ++y) {
        const QRgb *in = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        QRgb *o = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < src.width(); ++x) {
            const QRgb p = in[x];
            const int v = (qRed(p) + qGreen(p) + qBlue(p)) / 3;
            // With a1 = 0, a2 = 255, grey 128 and source alpha 128, the blend gives 128 and the
            // scaling 128 * 128 / 255 = 64.
            const int alpha = blend(a1, a2, v) * qAlpha(p) / 255;
            o[x] = (uint(alpha) << 24) | (uint(blend(r1, r2, v)) << 16)
                   | (uint(blend(g1, g2, v)) << 8) | uint(blend(b1, b2, v));
        }
    }
    return out;
}

QString iconCacheKey(const QString &fileName, int colorSet, const QTransform &t)
{
    // The hash alone could collide; the matrix makes different transforms
    // always give different keys.
    QString matrix;
    // 17 significant digits tell any two different double values apart; fewer could merge close
    // ones.
    for (qreal v : {t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), t.m31(), t.m32(), t.m33()})
        matrix += QLatin1Char(',') + QString::number(v, 'g', 17);
    return fileName + QLatin1Char('%') + QString::number(colorSet) + QLatin1Char('@')
           + QString::number(qHash(t, 0)) + matrix;
}

IconStylizer::IconStylizer(const QString &fileName, int set, const QTransform &t)
    : name(fileName), colorSet(set), transform(t)
{
}

IconStylizer::~IconStylizer() = default;

IconStylizer *IconStylizer::icon(const QString &fileName, int colorSet, const QTransform &transform)
{
    const QString key = iconCacheKey(fileName, colorSet, transform);
    auto &map = cache();
    auto it = map.constFind(key);
    if (it != map.constEnd())
        return it.value();

    initStyleResources();
    auto *object = new IconStylizer(fileName, colorSet, transform);
    object->source = QImage(fileName);
    // Qt's high-DPI file naming: "name@2x.png" beside "name.png".
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot > fileName.lastIndexOf(QLatin1Char('/'))) {
        const QString doubled = fileName.left(dot) + QStringLiteral("@2x") + fileName.mid(dot);
        if (QFile::exists(doubled))
            object->source2x = QImage(doubled);
    }
    if (object->source.isNull())
        kWarn() << "Icon image" << fileName << "could not be loaded";
    if (!iconColorSet(colorSet))
        kWarn() << "Icon" << fileName << "asks for colour set" << colorSet << "which does not exist";
    object->restyle();
    // Failed loads are cached too, so the warnings come once per key and later lookups return the
    // same object.
    map.insert(key, object);
    return object;
}

// Not cached and not tied to the theme: the result keeps the given colours, and a file that cannot
// be loaded gives a null pixmap.
QPixmap IconStylizer::tintedPixmap(const QString &fileName, const QColor &dark, const QColor &light)
{
    initStyleResources();
    return QPixmap::fromImage(tintImage(QImage(fileName), dark, light));
}

IconStylizer *IconStylizer::mirrored(bool horizontal, bool vertical)
{
    // The result is another cached object; asking for neither direction gives the entry of the
    // identity transform.
    QTransform t;
    if (horizontal) {
        t.scale(-1, 1);
        t.translate(source.width(), 0);
    }
    if (vertical) {
        t.scale(1, -1);
        t.translate(0, source.height());
    }
    return icon(name, colorSet, t);
}

void IconStylizer::restyle()
{
    const IconColorSet *set = iconColorSet(colorSet);
    auto tinted = [this, set](const IconColorSet::Pair IconColorSet::*pair) {
        if (!set || source.isNull())
            return QPixmap();
        const IconColorSet::Pair &p = set->*pair;
        return QPixmap::fromImage(
            tintImage(source, *p.dark, *p.light).transformed(transform, Qt::SmoothTransformation));
    };
    normalPixmap = tinted(&IconColorSet::normal);
    activePixmap = tinted(&IconColorSet::active);
    selectedPixmap = tinted(&IconColorSet::selected);
    altPixmap = tinted(&IconColorSet::alternative);

    // Starting from an empty icon drops the pixmaps of the previous theme. Copies of qicon taken
    // earlier keep the old ones.
    qicon = QIcon();
    if (!normalPixmap.isNull()) {
        qicon.addPixmap(normalPixmap, QIcon::Normal, QIcon::On);
        qicon.addPixmap(activePixmap, QIcon::Active, QIcon::On);
        qicon.addPixmap(selectedPixmap, QIcon::Selected, QIcon::On);
    }
    if (set && !source2x.isNull()) {
        // The icon picks these on screens of twice the pixel density.
        const auto add = [&](const IconColorSet::Pair IconColorSet::*pair, QIcon::Mode mode) {
            const IconColorSet::Pair &p = set->*pair;
            QPixmap doubled = QPixmap::fromImage(
                tintImage(source2x, *p.dark, *p.light).transformed(transform, Qt::SmoothTransformation));
            // Marks a 48 pixel image as 24 units wide, so it has the same layout size as the plain
            // one.
            doubled.setDevicePixelRatio(2.0);
            qicon.addPixmap(doubled, mode, QIcon::On);
        };
        add(&IconColorSet::normal, QIcon::Normal);
        add(&IconColorSet::active, QIcon::Active);
        add(&IconColorSet::selected, QIcon::Selected);
    }
}

void IconStylizer::restyleAll()
{
    for (IconStylizer *object : qAsConst(cache()))
        object->restyle();
}

void IconStylizer::deleteAll()
{
    auto &map = cache();
    qDeleteAll(map);
    // Without this, the next lookup would return a deleted object.
    map.clear();
}

} // namespace kovra
