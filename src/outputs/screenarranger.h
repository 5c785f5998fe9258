#pragma once
#include <QList>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSet>
#include <QUuid>
#include <QWidget>
#include <functional>

class ScreenWidget;

// The screens of a computer as tiles laid out to scale; the selected ones
// form the wall, whose rectangle is the union of their geometries.
class ScreenArrangerBase : public QWidget
{
    Q_OBJECT
public:
    explicit ScreenArrangerBase(QWidget *parent = nullptr);
    ~ScreenArrangerBase() override;

    virtual void rebuildScreens() {}
    void relayout();
    void loadSelection(const QList<QRect> &rects);
    QList<QRect> selectedRects() const { return m_selection; }
    QList<QRect> allScreenRects() const { return m_screenRects; }
    QMap<QString, QRectF> normalizedLayout() const;
    void setChangeCallback(std::function<void()> callback) { m_changeCallback = std::move(callback); }

    QRect selectionRect() const { return m_selectionRect; }
    QRect allRect() const { return m_allRect; }
    QRect noPrimaryRect() const { return m_noPrimaryRect; }
    QRect noAppRect() const { return m_noAppRect; }
    QRect selectionView() const { return m_selectionView; }
    double scale() const { return m_scale; }
    QPoint offset() const { return m_offset; }
    const QList<ScreenWidget *> &tiles() const { return m_tiles; }
    bool isPrimaryTile(ScreenWidget *tile) const { return m_primaryTiles.contains(tile); }
    int maxTextureSize() const { return m_maxTextureSize; }
    void setMaxTextureSize(int size) { m_maxTextureSize = size; }

    QRect mapToView(const QRect &rect) const;

public slots:
    void updateSelection();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    void clearScreens();
    void addScreen(ScreenWidget *tile);
    // One tile: its flags, selected when its geometry is a stored rectangle.
    ScreenWidget *makeTile(const QString &caption, const QRect &geometry, bool mainWindow, bool primary);

    QList<ScreenWidget *> m_tiles;
    QSet<ScreenWidget *> m_primaryTiles;
    QList<QRect> m_screenRects;
    QRect m_selectionRect;
    QRect m_selectionView;
    QRect m_allRect;
    QRect m_noPrimaryRect;
    QRect m_noAppRect;
    QRect m_allView;
    QRect m_noPrimaryView;
    QRect m_noAppView;
    QList<QRect> m_selection;
    double m_scale = 1.0;
    QPoint m_offset;
    std::function<void()> m_changeCallback;
    int m_maxTextureSize = 0;
};

// One screen of this computer as the arranger shows it.
struct ArrangerScreen
{
    QRect geometry;
    bool primary = false;
    bool holdsMainWindow = false;
};

class ScreenAvailableArranger : public ScreenArrangerBase
{
    Q_OBJECT
public:
    using ScreenSource = std::function<QList<ArrangerScreen>()>;

    // The application's screens unless a source is given; `mainWindow` says
    // which screen holds the editor.
    explicit ScreenAvailableArranger(QWidget *mainWindow = nullptr, ScreenSource source = {},
                                     QWidget *parent = nullptr);

    void rebuildScreens() override;

    static QList<ArrangerScreen> applicationScreens(QWidget *mainWindow);

private:
    QWidget *m_mainWindow;
    ScreenSource m_source;
};

// The screens of one network slave, asked for over the network.
class NetworkScreensArranger : public ScreenArrangerBase
{
    Q_OBJECT
public:
    // Its owner asks the slave (command 273) once it listens for the answer.
    NetworkScreensArranger(const QUuid &clientId, int localPrimary, int localMainWindow, QWidget *parent = nullptr);

    void rebuildScreens() override;
    QUuid clientId() const { return m_clientId; }
    QList<QRect> remoteScreens() const { return m_remoteScreens; }

public slots:
    void onDisplaysData(QUuid sender, QByteArray payload);

private:
    QList<QRect> m_remoteScreens;
    QUuid m_clientId;
    int m_localPrimary;
    int m_localMainWindow;
};
