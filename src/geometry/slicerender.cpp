/*
 * Prepares what is needed to draw a slice: its final opacity and white level, the textures it
 * samples, and its mask as geometry. effectiveLevels multiplies the faders together,
 * fillSourceInputs flattens a plain source, deck or mixer into at most four input slots, and
 * tessellateMaskContours turns outlines into vertex data. The three do not depend on each other's
 * results.
 */
#include "geometry/slicerender.h"
#include "geometry/slicesource.h"
#include "geometry/tessellator.h"
#include <cstring>

// Everything but gamma returns to its default. Contrast is set after the assignment, which would
// otherwise overwrite it.
void AreaRenderState::reset()
{
    const float keptGamma = gamma;
    *this = AreaRenderState();
    gamma = keptGamma;
    contrast = 0.1f;
}

namespace kovra {

SliceLevels effectiveLevels(float opacity, float whiteLevel, bool hidden, float fader, int faderMode,
                            const SliceSource *source)
{
    // All factors multiply, so a hidden slice stays at opacity 0 whatever follows. An opacity of
    // 0.8 with a project fader of 0.5, a source fade of 0.5 and a deck fader of 0.5, both faders
    // in mode 0, ends at 0.1.
    SliceLevels l{opacity, whiteLevel};
    if (hidden) {
        l.opacity = 0;
    } else if (faderMode == 0) {
        l.opacity *= fader;
    } else if (faderMode == 1) {
        l.whiteLevel *= fader;
    }
    if (!source)
        return l;
    if (const SliceDeck *deck = source->sliceDeck()) {
        l.opacity *= source->fadeLevel();
        if (deck->levelMode() == 0)
            l.opacity *= deck->deckFaderValue();
        else if (deck->levelMode() == 1)
            l.whiteLevel *= deck->deckFaderValue();
    } else if (const SliceMixer *mixer = source->sliceMixer()) {
        l.opacity *= float(mixer->opacity());
        l.whiteLevel *= float(mixer->level());
    }
    return l;
}

namespace {

void putInput(AreaRenderState &r, const SliceSource *s, int target, float level, float weight)
{
    // The record has four slots; inputs beyond them are dropped.
    if (r.inputCount >= 4)
        return;
    AreaSourceInput &in = r.inputs[r.inputCount++];
    const QSize size = s->frameSize();
    in.texture = s->texture();
    in.target = target;
    in.width = size.width();
    in.height = size.height();
    in.level = level;
    in.crossfadeWeight = weight;
    in.flipV = s->isVerticallyFlipped() ? 1 : 0;
}

// Returns how many slots it filled, which tells fillSourceInputs where the second deck's inputs
// begin. The current clip has weight 0 and the next one carries the crossfade progress.
int addDeckInputs(AreaRenderState &r, const SliceSource *source)
{
    const SliceDeck *deck = source->sliceDeck();
    const int before = r.inputCount;
    const float fader = deck->deckFaderValue();
    if (const SliceSource *current = deck->currentSliceSource())
        putInput(r, current, source->textureTarget(), source->fadeLevel() * current->fadeLevel() * fader, 0);
    const float progress = deck->crossfadeProgress();
    if (progress > 0) {
        // The next clip's own fade level counts once; the deck's does not apply.
        if (const SliceSource *next = deck->nextSliceSource())
            putInput(r, next, next->textureTarget(), next->fadeLevel() * fader, progress);
    }
    return r.inputCount - before;
}

} // namespace

void fillSourceInputs(AreaRenderState &r, const SliceSource *source)
{
    r.inputCount = 0;
    for (AreaSourceInput &in : r.inputs)
        in = AreaSourceInput();
    if (!source) {
        r.agentId = 0;
        return;
    }
    if (const SliceMixer *mixer = source->sliceMixer()) {
        const bool a = mixer->sliceDeckA() && mixer->hasSourceA();
        const bool b = mixer->sliceDeckB() && mixer->hasSourceB();
        const int fromA = a ? addDeckInputs(r, mixer->sliceDeckA()) : 0;
        const int fromB = b ? addDeckInputs(r, mixer->sliceDeckB()) : 0;
        if (a && b) {
            // Deck A fills slots from 0, so fromA is the index of deck B's first input. With A in
            // the middle of a crossfade, B starts at slot 2.
            if (fromA < 4)
                r.inputs[fromA].crossfadeWeight = float(mixer->crossfader());
            // Three filled slots can mean 2 + 1 or 1 + 2; the marker singles out the first case.
            r.mixerMarker = (fromA == 2 && fromB == 1) ? 1 : 0;
        }
    } else if (source->sliceDeck()) {
        addDeckInputs(r, source);
    } else {
        putInput(r, source, source->textureTarget(), source->fadeLevel(), 0);
    }
    r.agentId = source->agentId();
}

QByteArray tessellateMaskContours(const QList<PrimitiveContour *> &contours)
{
    QByteArray out;
    bool invertedDone = false;
    for (const PrimitiveContour *c : contours) {
        if (!c)
            continue;
        QPolygonF polygon;
        if (c->flag) {
            // All inverted outlines together make one shape, built when the first of them is met;
            // the others are skipped so that it is not added again.
            if (invertedDone)
                continue;
            invertedDone = true;
            QPolygonF united;
            for (const PrimitiveContour *d : contours)
                if (d && d->flag && !d->isEmpty())
                    united = united.united(*d);
            polygon = QPolygonF(QRectF(0, 0, 1, 1)).subtracted(united);
        } else {
            polygon = *c;
        }
        if (polygon.isEmpty())
            continue;
        if (polygon.first() != polygon.last())
            polygon.append(polygon.first());
        // Scaled up so that the 1/32 fixed point keeps the detail.
        QPolygonF scaled(polygon.size());
        for (int i = 0; i < polygon.size(); ++i)
            scaled[i] = QPointF(float(polygon.at(i).x() * 10000), float(polygon.at(i).y() * 10000));
        QOpenGLTrapezoidToArrayTessellator2 tess;
        tess.tessellate(scaled.constData(), scaled.size(), false);
        const int floats = tess.size();
        const int at = out.size();
        out.resize(at + floats * int(sizeof(float)));
        // The pointer is taken after resize, which may move the buffer; at is a byte offset, not a
        // count of floats.
        float *dst = reinterpret_cast<float *>(out.data() + at);
        const float *src = tess.vertices();
        // Steps through x, y, z triples. Only x and y were scaled up, so z is copied unchanged. At
        // this scale, 1/32 is about 0.000003 of the unit square.
        for (int i = 0; i < floats; i += 3) {
            dst[i] = src[i] / 10000;
            dst[i + 1] = src[i + 1] / 10000;
            dst[i + 2] = src[i + 2];
        }
    }
    return out;
}

} // namespace kovra
