#pragma once
#include <QPointer>

#include "sources/areasource.h"

class DeckSource;
class Parameter;

// Blends the live deck (on air) into the next deck by the crossfader; at the
// crossfader's end the decks change roles. It can start the next deck, stop
// the outgoing one and start the crossfade near the end of the live clip.
class MixerSource : public AreaSource, public SliceMixer
{
    Q_OBJECT
public:
    explicit MixerSource(WorkContext *context = nullptr, const QString &name = QString(),
                         const QString &id = QString());
    ~MixerSource() override;

    // The live deck (A) and the next deck (B).
    virtual DeckSource *deckA() const;
    virtual DeckSource *deckB() const;
    // The deck is set and has clips.
    virtual bool hasSourceA() const;
    virtual bool hasSourceB() const;
    virtual double crossfader() const;
    virtual double level() const;   // "Level + Audio volume"
    virtual double opacity() const; // "Opacity"
    const SliceMixer *sliceMixer() const override { return this; }
    const SliceSource *sliceDeckA() const override;
    const SliceSource *sliceDeckB() const override;
    double crossfadeTime() const;
    bool linksSoundVolume() const;

    Parameter *crossfaderParameter() const { return m_crossfader; }
    Parameter *levelParameter() const { return m_level; }
    Parameter *opacityParameter() const { return m_opacity; }
    Parameter *crossfadeTimeParameter() const { return m_crossfadeTime; }
    Parameter *autoStopParameter() const { return m_autoStop; }
    Parameter *autoStartParameter() const { return m_autoStart; }
    Parameter *autoCrossfadeParameter() const { return m_autoCrossfade; }
    Parameter *linkParameter() const { return m_link; }
    bool nextStarted() const { return m_nextStarted; }

    QString title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    void setSourceNext(DeckSource *deck);

    // Registers decks (9) and mixers (14) with the sources factory.
    static void registerKinds();

    bool isLoaded() const override { return true; }
    bool isLoading() const override { return false; }
    bool isLoadFailed() const override { return false; }
    void unload() override {}
    bool isGLReady() const override;
    QSize frameSize() const override;
    void behaviorAtEndChanged() override {}
    uint texture() const override;
    void drawTexture(bool withBackground, double opacity);
    using AreaSource::drawTexture;
    int sourceType() const override { return TypeMixer; }
    bool isVerticallyFlipped() const override;
    bool isHorizontallyFlipped() const override;
    int agentId() const override { return 0; }
    void setupGL(QOpenGLContext *context) override;
    QList<Parameter *> parameters() override;
    QString displayName() const override { return m_title; }
    QString typeName() const override { return QStringLiteral("Video Mixer"); }
    void store(QDataStream &stream) const override;
    void restore(QDataStream &stream, int version) override;
    void goToAir(bool on) override { Q_UNUSED(on) }
    int mediaKind() const override { return 0; }
    bool isSeekable() const override { return false; }

signals:
    void nextChanged();

public slots:
    void toNext();
    void switchLR();
    void crossfadeChanged();
    void activityLive();

private:
    void watchDeck(DeckSource *deck);
    void connectLive(DeckSource *deck);
    void connectNext(DeckSource *deck);
    void unwatch(DeckSource *deck);
    void liveRemoved();
    void emitDeckVolumes();
    void requestCanvasUpdate();
    // A deck of this factory under `id`; null for anything else.
    DeckSource *deckById(const QString &id) const;

    // Not owned: a deck that goes leaves its role.
    QPointer<DeckSource> m_liveDeck;
    QPointer<DeckSource> m_nextDeck;
    Parameter *m_crossfader = nullptr;
    Parameter *m_level = nullptr;
    Parameter *m_opacity = nullptr;
    Parameter *m_crossfadeTime = nullptr;
    Parameter *m_autoStop = nullptr;
    Parameter *m_autoStart = nullptr;
    Parameter *m_autoCrossfade = nullptr;
    Parameter *m_link = nullptr;
    QString m_title;
    bool m_nextStarted = false;
};
