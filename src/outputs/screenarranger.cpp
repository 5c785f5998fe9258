/*
 * Shows a computer's screens as clickable tiles at a common scale and keeps the rectangles of the
 * selected ones. A subclass builds the tiles, from the local screens or from a network answer, and
 * relayout() then unites their rectangles, derives scale and offset and places them. A click runs
 * updateSelection(), which fits the choice to the texture limit, and after it relayout(), which
 * ends with the change callback. The stored selection outlives the tiles: a rebuild finds it again
 * by comparing geometries.
 */
#include "outputs/screenarranger.h"

#include "core/msglog.h"
#include "outputs/displayrecords.h"
#include "params/widgets/screenwidget.h"
#include "project/project.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <cmath>

namespace {

// A null `a` is the start of an accumulation, so the first real rectangle is taken as it is and
// the origin doesn't slip into the union.
QRect unite(const QRect &a, const QRect &b) { return a.isNull() ? b : a.united(b); }

// The 180x22 label overhangs the dashed frame by one pixel at its side: on the right it starts at
// right() - 178 and ends at right() + 1. Top labels sit above the frame, the bottom left one
// inside it, the bottom right one below it.
void annotate(QPainter &painter, const QRect &rect, const QString &text, int margin, bool top, bool left)
{
    QColor green(36, 138, 63);
    QColor line = green;
    line.setAlpha(128);
    QPen pen(line, 2, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRect grown = rect.adjusted(-margin, -margin, margin, margin);
    painter.drawRect(grown);
    QPoint at;
    if (top && left)
        at = QPoint(grown.left() - 1, grown.top() - 21);
    else if (!top && left)
        at = QPoint(grown.left() - 1, grown.bottom() - 20);
    else if (top && !left)
        at = QPoint(grown.right() - 178, grown.top() - 21);
    else
        at = QPoint(grown.right() - 178, grown.bottom());
    const QRect box(at, QSize(180, 22));
    painter.fillRect(box, green);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
}

} // namespace

ScreenArrangerBase::ScreenArrangerBase(QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(false);
    m_maxTextureSize = Project::maxTextureSize();
    kInfo() << "Max texture size:" << m_maxTextureSize;
}

ScreenArrangerBase::~ScreenArrangerBase()
{
    m_changeCallback = nullptr;
    clearScreens();
}

// Tiles are hidden at once but deleted from the event loop, so a tile whose click is still being
// delivered stays alive until that is over. m_selection is kept for the next makeTile() calls.
void ScreenArrangerBase::clearScreens()
{
    for (ScreenWidget *tile : qAsConst(m_tiles)) {
        tile->hide();
        tile->deleteLater();
    }
    m_tiles.clear();
    m_primaryTiles.clear();
    m_screenRects.clear();
}

void ScreenArrangerBase::addScreen(ScreenWidget *tile)
{
    m_screenRects.append(tile->screenRect);
    m_tiles.append(tile);
    tile->setParent(this);
    connect(tile, &ScreenWidget::click, this, [this] {
        relayout();
        update();
    });
    tile->show();
}

ScreenWidget *ScreenArrangerBase::makeTile(const QString &caption, const QRect &geometry, bool mainWindow,
                                           bool primary)
{
    auto *tile = new ScreenWidget(caption, geometry, {});
    tile->hostsMainWindow = mainWindow;
    if (primary)
        m_primaryTiles.insert(tile);
    tile->selected = m_selection.contains(geometry);
    tile->update();
    // Connected before addScreen() connects the relayout. Qt calls slots in the order of
    // connection, so a click trims the selection first and the layout then sees the result.
    connect(tile, &ScreenWidget::click, this, &ScreenArrangerBase::updateSelection);
    addScreen(tile);
    return tile;
}

// A rectangle that matches no tile stays in m_selection until the next click, when
// updateSelection() rebuilds the list from the tiles.
void ScreenArrangerBase::loadSelection(const QList<QRect> &rects)
{
    kInfo() << "load multi-display settings:" << rects;
    m_selection = rects;
    rebuildScreens();
    relayout();
}

// Accepts selected tiles in list order while their union, gaps included, fits a texture. With a
// limit of 4096 and three 1920 wide screens side by side the union grows 1920, 3840, 5760, so the
// third is deselected. Later tiles are still tried.
void ScreenArrangerBase::updateSelection()
{
    m_selection.clear();
    QRect accumulated;
    for (ScreenWidget *tile : qAsConst(m_tiles)) {
        if (!tile->selected)
            continue;
        const QRect united = unite(accumulated, tile->screenRect);
        if (united.width() > m_maxTextureSize || united.height() > m_maxTextureSize) {
            tile->selected = false;
            tile->update();
            continue;
        }
        m_selection.append(tile->screenRect);
        accumulated = united;
    }
}

QRect ScreenArrangerBase::mapToView(const QRect &rect) const
{
    auto r = [](double v) { return int(std::lround(v)); };
    return QRect(QPoint(r(rect.left() * m_scale), r(rect.top() * m_scale)) + m_offset,
                 QSize(r(rect.width() * m_scale), r(rect.height() * m_scale)));
}

void ScreenArrangerBase::relayout()
{
    m_allRect = m_noPrimaryRect = m_noAppRect = m_selectionRect = QRect();
    for (ScreenWidget *tile : qAsConst(m_tiles)) {
        const QRect g = tile->screenRect;
        m_allRect = unite(m_allRect, g);
        if (!m_primaryTiles.contains(tile))
            m_noPrimaryRect = unite(m_noPrimaryRect, g);
        if (!tile->hostsMainWindow)
            m_noAppRect = unite(m_noAppRect, g);
        if (tile->selected)
            m_selectionRect = unite(m_selectionRect, g);
    }
    // Without tiles (or with empty ones) there is nothing to scale by.
    if (m_allRect.width() > 0 && m_allRect.height() > 0) {
        // The divisors leave a margin around the screens. For 3840x1080 in a 1248x972 widget the
        // scale is min(1248 / 4992, 972 / 1944) = 0.25, and the offset (624 - 480, 486 - 135) =
        // (144, 351) centres them.
        m_scale = qMin(width() / (m_allRect.width() * 1.3), height() / (m_allRect.height() * 1.8));
        m_offset = QPoint(int(width() / 2 - (m_allRect.width() / 2 + m_allRect.left()) * m_scale),
                          int(height() / 2 - (m_allRect.height() / 2 + m_allRect.top()) * m_scale));
    } else {
        m_scale = 1.0;
        m_offset = QPoint();
    }
    m_allView = mapToView(m_allRect);
    m_noPrimaryView = mapToView(m_noPrimaryRect);
    m_noAppView = mapToView(m_noAppRect);
    m_selectionView = mapToView(m_selectionRect);
    for (ScreenWidget *tile : qAsConst(m_tiles)) {
        // The inset keeps neighbouring tiles about four pixels apart.
        tile->setGeometry(mapToView(tile->screenRect).adjusted(2, 2, -2, -2));
        tile->update();
    }
    // Called last, so the owner reads rectangles, scale and tiles that belong together.
    if (m_changeCallback)
        m_changeCallback();
}

// Gives the selected tiles as fractions of the wall with y pointing up, hence the negative
// heights. On a 3840x1080 wall the right 1920x1080 screen becomes x 0.5, y 1, width 0.5, height
// -1. An empty selection gives an empty map.
QMap<QString, QRectF> ScreenArrangerBase::normalizedLayout() const
{
    QMap<QString, QRectF> layout;
    const double w = m_selectionRect.width(), h = m_selectionRect.height();
    if (w <= 0 || h <= 0)
        return layout;
    for (ScreenWidget *tile : m_tiles) {
        if (!tile->selected)
            continue;
        const QRect g = tile->screenRect.translated(-m_selectionRect.topLeft());
        layout.insert(tile->name, QRectF(g.left() / w, 1.0 - g.top() / h, g.width() / w, -g.height() / h));
    }
    return layout;
}

void ScreenArrangerBase::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().brush(QPalette::Dark));
    QWidget::paintEvent(event);
    if (m_tiles.size() > 1) {
        annotate(painter, m_allView,
                 QStringLiteral("all screens: %1x%2").arg(m_allRect.width()).arg(m_allRect.height()), 32, false,
                 true);
        // Skipped when both exclusions give the same frame, which one label then describes. The
        // differing margins keep the frames apart where their rectangles coincide.
        if (m_noPrimaryView != m_noAppView)
            annotate(painter, m_noAppView,
                     QStringLiteral("exclude app.: %1x%2").arg(m_noAppRect.width()).arg(m_noAppRect.height()), 8,
                     true, true);
        annotate(painter, m_noPrimaryView,
                 QStringLiteral("exclude primary: %1x%2").arg(m_noPrimaryRect.width()).arg(m_noPrimaryRect.height()),
                 4, true, false);
    }
    if (!m_selectionView.isEmpty()) {
        painter.setPen(QPen(QColor(169, 51, 38), 2, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(m_selectionView);
    }
}

void ScreenArrangerBase::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // This also runs the change callback, so the owner hears of a resize as well as of a new
    // selection.
    relayout();
    update();
}

ScreenAvailableArranger::ScreenAvailableArranger(QWidget *mainWindow, ScreenSource source, QWidget *parent)
    : ScreenArrangerBase(parent), m_mainWindow(mainWindow), m_source(std::move(source))
{
}

QList<ArrangerScreen> ScreenAvailableArranger::applicationScreens(QWidget *mainWindow)
{
    QScreen *mainScreen = nullptr;
    // The window handle is null until the top-level window has a native one; no screen is then
    // marked as holding the main window.
    if (mainWindow && mainWindow->window()->windowHandle())
        mainScreen = mainWindow->window()->windowHandle()->screen();
    QList<ArrangerScreen> out;
    for (QScreen *s : QGuiApplication::screens())
        out.append({s->geometry(), s == QGuiApplication::primaryScreen(), s == mainScreen});
    return out;
}

void ScreenAvailableArranger::rebuildScreens()
{
    clearScreens();
    const QList<ArrangerScreen> screens = m_source ? m_source() : applicationScreens(m_mainWindow);
    for (int i = 0; i < screens.size(); ++i) {
        const ArrangerScreen &s = screens.at(i);
        const QString caption = QStringLiteral("%1\n[%2x%3]%4%5")
                                    .arg(QStringLiteral("Display %1").arg(i + 1))
                                    .arg(s.geometry.width())
                                    .arg(s.geometry.height())
                                    .arg(s.primary ? QStringLiteral("\n(Primary)") : QString())
                                    .arg(s.holdsMainWindow ? QStringLiteral("\nApp UI is here") : QString());
        makeTile(caption, s.geometry, s.holdsMainWindow, s.primary);
    }
}

NetworkScreensArranger::NetworkScreensArranger(const QUuid &clientId, int localPrimary, int localMainWindow,
                                               QWidget *parent)
    : ScreenArrangerBase(parent), m_clientId(clientId), m_localPrimary(localPrimary),
      m_localMainWindow(localMainWindow)
{
}

void NetworkScreensArranger::rebuildScreens()
{
    clearScreens();
    for (int e = 0; e < m_remoteScreens.size(); ++e) {
        const QRect &r = m_remoteScreens.at(e);
        const bool primary = e == m_localPrimary;
        // The markers %5 and %4 are swapped in the text, so the primary note comes before the
        // application note, as in the local captions.
        const QString caption = QStringLiteral("Display %1\n[%2x%3]%5%4")
                                    .arg(e + 1)
                                    .arg(r.width())
                                    .arg(r.height())
                                    .arg(e == m_localMainWindow ? QStringLiteral("\nApp UI is here") : QString())
                                    .arg(primary ? QStringLiteral("\n(Primary)") : QString());
        makeTile(caption, r, false, primary);
    }
}

// Ignores payloads of other senders. Since the screens arrive after construction, a selection
// loaded earlier is matched to tiles here, and the layout is done explicitly because
// rebuildScreens() just creates tiles.
void NetworkScreensArranger::onDisplaysData(QUuid sender, QByteArray payload)
{
    if (sender != m_clientId)
        return;
    QUuid projectId;
    QList<QRect> screens;
    kovra::decodeDisplaysData(payload, projectId, screens);
    m_remoteScreens = screens;
    rebuildScreens();
    relayout();
}
