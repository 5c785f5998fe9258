#pragma once
#include <QList>
#include <QSize>

class Area;
class AreaSource;
class Parameter;
class QOpenGLContext;
class SliceDeck;
class SliceMixer;
class SourcesFactory;

// A slice's source as the geometry sees it: what the slice binds, draws and
// asks of it. The sources library's AreaSource implements it.
class SliceSource
{
public:
    // Binding a slice takes a reference; unbinding gives it back.
    virtual void bindSlice(Area *slice) = 0;
    virtual void unbindSlice(Area *slice) = 0;
    virtual void pinReferenceCount() = 0;
    // The slice lets go of a source that removes itself and redraws when
    // the source asks for it.
    virtual void connectSlice(Area *slice) = 0;
    virtual void disconnectSlice(Area *slice) = 0;

    virtual bool isLoaded() const = 0;
    virtual bool isGLReady() const = 0;
    virtual void setupGL(QOpenGLContext *context) = 0;
    virtual QList<Parameter *> parameters() = 0;

    virtual QSize frameSize() const = 0;
    virtual uint texture() const = 0;
    virtual int textureTarget() const = 0;
    virtual bool isVerticallyFlipped() const = 0;
    virtual bool isHorizontallyFlipped() const = 0;
    virtual float fadeLevel() const = 0;
    virtual int agentId() const = 0;

    // Decks and mixers draw through their clips; null for other sources.
    virtual const SliceDeck *sliceDeck() const = 0;
    virtual const SliceMixer *sliceMixer() const = 0;

protected:
    ~SliceSource() = default;
};

// A deck: the clip on air, the next one while the crossfade runs, and the
// deck fader with what it scales (0 opacity, 1 white level).
class SliceDeck
{
public:
    virtual const SliceSource *currentSliceSource() const = 0;
    virtual const SliceSource *nextSliceSource() const = 0;
    virtual float crossfadeProgress() const = 0;
    virtual float deckFaderValue() const = 0;
    virtual int levelMode() const = 0;

protected:
    ~SliceDeck() = default;
};

// A mixer: two decks crossfaded, under its own opacity and level.
class SliceMixer
{
public:
    virtual const SliceSource *sliceDeckA() const = 0;
    virtual const SliceSource *sliceDeckB() const = 0;
    virtual bool hasSourceA() const = 0;
    virtual bool hasSourceB() const = 0;
    virtual double crossfader() const = 0;
    virtual double level() const = 0;
    virtual double opacity() const = 0;

protected:
    ~SliceMixer() = default;
};

namespace kovra {

// The sources library's classes that slices name but cannot see: a source
// as its SliceSource, and the factory's lookups. Every source and factory
// installs them when made, so they are there whenever a slice meets one.
// Plain functions: a slice destroyed at exit can still unbind its source.
struct SliceSourceLinks
{
    SliceSource *(*sliceSource)(AreaSource *source) = nullptr;
    AreaSource *(*defaultSource)(SourcesFactory *factory) = nullptr;
    AreaSource *(*findSourceByRef)(const SourcesFactory *factory, int reference) = nullptr;
    int (*sourceKeyHash)(const SourcesFactory *factory, const AreaSource *source) = nullptr;
};
void setSliceSourceLinks(const SliceSourceLinks &links);

// Null in, null out; a null factory finds nothing.
SliceSource *sliceSourceOf(AreaSource *source);
const SliceSource *sliceSourceOf(const AreaSource *source);
AreaSource *defaultSourceOf(SourcesFactory *factory);
AreaSource *findSourceByRef(const SourcesFactory *factory, int reference);
int sourceKeyHash(const SourcesFactory *factory, const AreaSource *source);

} // namespace kovra
