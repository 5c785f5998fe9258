#pragma once
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QTimer>
#include <QtGui/qopengl.h>
#include <functional>

class QOffscreenSurface;
class QOpenGLContextGroup;
class QPainter;

// An image the cache can render once and then hand out as a texture.
class UIGraphicsItem
{
public:
    virtual ~UIGraphicsItem() = default;
    // Everything that changes the look, spelled out in full: equal keys
    // must mean equal images, so no hash stands in for it.
    virtual QByteArray key() const = 0;
    virtual QSize size() const = 0;
    // Draws into a transparent surface of size().
    virtual void paint(QPainter *painter) = 0;
};

// Textures of small interface images, painted once per distinct look and
// dropped when unused for three minutes. Each texture belongs to the
// context group that was current when it was made, and is deleted there.
class UIGraphicsCache : public QObject
{
    Q_OBJECT
public:
    static UIGraphicsCache *instance();
    ~UIGraphicsCache() override;

    static constexpr qint64 kMaxIdleMs = 180000;
    static constexpr int kCleanupIntervalMs = 60000;

    // Call with the context current in which the texture is used; 0 when
    // there is no current context or the item has no area.
    GLuint textureId(UIGraphicsItem *item);
    int count() const { return m_entries.size(); }
    // Tests move time; null restores the clock.
    void setClock(std::function<qint64()> clock);

public slots:
    void cleanup(bool all);
    void cleanup() { cleanup(false); }

private:
    UIGraphicsCache();

    struct Entry
    {
        GLuint texture = 0;
        qint64 lastUse = 0;
    };
    using Key = QPair<QOpenGLContextGroup *, QByteArray>;

    GLuint renderItem(UIGraphicsItem *item);
    qint64 now() const;
    void watch(QOpenGLContextGroup *group);
    void deleteTextures(QOpenGLContextGroup *group, const QVector<GLuint> &textures);

    QHash<Key, Entry> m_entries;
    QTimer m_timer;
    std::function<qint64()> m_clock;
    QOffscreenSurface *m_surface = nullptr;
    QSet<QOpenGLContextGroup *> m_watched;
};
