/*
 * Paints small images into OpenGL textures and hands out their ids, keyed by context share group
 * and look. textureId finds or renders an entry and stamps its time of use; a timer runs cleanup,
 * which drops idle entries and deletes their textures in the group that owns them. watch forgets
 * the entries of a group that is destroyed. textureId and renderItem work in the caller's current
 * context.
 */
#include "params/widgets/uigraphicscache.h"

#include <QDateTime>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLPaintDevice>
#include <QPainter>
#include <QVector>

#include "core/msglog.h"

UIGraphicsCache *UIGraphicsCache::instance()
{
    static UIGraphicsCache *cache = new UIGraphicsCache;
    return cache;
}

UIGraphicsCache::UIGraphicsCache()
{
    m_timer.setInterval(kCleanupIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { cleanup(false); });
    m_timer.start();
}

UIGraphicsCache::~UIGraphicsCache()
{
    // Comes before the surface is deleted, because deleting textures may need m_surface or even
    // create it.
    cleanup(true);
    delete m_surface;
}

void UIGraphicsCache::setClock(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
}

qint64 UIGraphicsCache::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

// Entries must go with their group: a later group allocated at the same address would otherwise
// match the old keys and receive dead texture ids.
void UIGraphicsCache::watch(QOpenGLContextGroup *group)
{
    if (m_watched.contains(group))
        return;
    m_watched.insert(group);
    // The last context of the group took its textures with it.
    connect(group, &QObject::destroyed, this, [this, group] {
        m_watched.remove(group);
        for (auto it = m_entries.begin(); it != m_entries.end();)
            it = it.key().first == group ? m_entries.erase(it) : std::next(it);
    });
}

// Only a successful rendering is stored, so a failed one returns 0 and is tried again on the next
// call. Each hit renews lastUse, which keeps an image in regular use from expiring.
GLuint UIGraphicsCache::textureId(UIGraphicsItem *item)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context || !item || item->size().isEmpty())
        return 0;
    const Key key(context->shareGroup(), item->key());
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        const GLuint texture = renderItem(item);
        if (!texture)
            return 0;
        watch(key.first);
        it = m_entries.insert(key, Entry{texture, 0});
    }
    it->lastUse = now();
    return it->texture;
}

// Paints with 4 samples per pixel for smooth edges, then resolves into a plain framebuffer, whose
// texture can be sampled normally.
GLuint UIGraphicsCache::renderItem(UIGraphicsItem *item)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    QOpenGLFunctions *f = context->functions();
    const QSize size = item->size();
    GLint previous = 0;
    GLint viewport[4] = {};
    f->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    f->glGetIntegerv(GL_VIEWPORT, viewport);

    QOpenGLFramebufferObjectFormat multisampled;
    multisampled.setSamples(4);
    multisampled.setAttachment(QOpenGLFramebufferObject::NoAttachment);
    QOpenGLFramebufferObject painted(size, multisampled);
    QOpenGLFramebufferObject resolved(size);
    if (!painted.isValid() || !resolved.isValid() || !painted.bind()) {
        kWarn() << "Cannot render an interface image of size" << size;
        f->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
        return 0;
    }
    f->glViewport(0, 0, size.width(), size.height());
    f->glClearColor(0, 0, 0, 0);
    f->glClear(GL_COLOR_BUFFER_BIT);
    {
        // The inner scope ends the painter before the blit, so that its drawing has been issued by
        // the time the pixels are copied.
        QOpenGLPaintDevice device(size);
        QPainter painter(&device);
        item->paint(&painter);
    }
    painted.release();
    QOpenGLFramebufferObject::blitFramebuffer(&resolved, &painted, GL_COLOR_BUFFER_BIT,
                                              GL_NEAREST);
    // Takes the texture out of resolved, whose destructor would otherwise delete it on return.
    const GLuint texture = resolved.takeTexture();
    f->glBindTexture(GL_TEXTURE_2D, texture);
    // The texture has only its base level, so the filter must not ask for mipmaps; clamping stops
    // linear filtering from mixing in the opposite edge.
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    // Releasing a Qt framebuffer binds the context's default one, so the caller's own binding has
    // to be restored explicitly.
    f->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    f->glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    return texture;
}

// Texture names are valid only within their share group, so the same number in another group could
// be a different texture. Once the group has no contexts left there is nothing to delete from.
void UIGraphicsCache::deleteTextures(QOpenGLContextGroup *group, const QVector<GLuint> &textures)
{
    if (textures.isEmpty() || group->shares().isEmpty())
        return;
    QOpenGLContext *current = QOpenGLContext::currentContext();
    if (current && current->shareGroup() == group) {
        current->functions()->glDeleteTextures(GLsizei(textures.size()), textures.constData());
        return;
    }
    // Another group (or none) is current: borrow a context of the owning
    // group for the deletion, then give the caller its context back.
    QSurface *currentSurface = current ? current->surface() : nullptr;
    QOpenGLContext *owner = group->shares().first();
    if (!m_surface) {
        m_surface = new QOffscreenSurface;
        m_surface->setFormat(owner->format());
        m_surface->create();
    }
    if (owner->makeCurrent(m_surface)) {
        owner->functions()->glDeleteTextures(GLsizei(textures.size()), textures.constData());
        owner->doneCurrent();
    } else {
        kWarn() << "Cannot make a context current to delete" << textures.size()
                << "interface textures";
    }
    if (current)
        current->makeCurrent(currentSurface);
}

// Collects the expired textures by group first, so that the context is switched at most once per
// group. An entry idle for exactly 180000 ms stays; as the timer runs once a minute, removal can
// come up to about a minute late.
void UIGraphicsCache::cleanup(bool all)
{
    const qint64 time = now();
    QHash<QOpenGLContextGroup *, QVector<GLuint>> doomed;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (!all && time - it->lastUse <= kMaxIdleMs) {
            ++it;
            continue;
        }
        doomed[it.key().first].append(it->texture);
        it = m_entries.erase(it);
    }
    for (auto it = doomed.cbegin(); it != doomed.cend(); ++it)
        deleteTextures(it.key(), it.value());
}
