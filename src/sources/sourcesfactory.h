#pragma once
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>

#include "params/operatemodule.h"
#include "project/projectsources.h"

class AreaSource;
class MixerSource;
class QTimer;
class WorkContext;

// Owns every source: creates them by type id, registers them by id, writes
// and reads the project's sources block, loads a freshly read project's
// sources one after another and frees ghosts that grew old.
class SourcesFactory : public QObject, public OperateModule, public ProjectSources
{
    Q_OBJECT
public:
    using Options = QHash<QString, QVariant>;
    // Kinds that live in libraries above this one (decks, mixers, movies)
    // register how they are built.
    using Creator = std::function<AreaSource *(WorkContext *, const QString &name, const QString &id,
                                               const Options &options)>;
    static void registerKind(int type, Creator creator);
    static constexpr int kGhostSweepMs = 30000;
    static constexpr qint64 kGhostMaxAgeMs = 60000;
    static constexpr int kGhostMaxHistorySteps = 6;
    static constexpr int kLoadPollMs = 5;

    // Makes the default source at once, on the constructing (main) thread.
    explicit SourcesFactory(WorkContext *context = nullptr, QObject *parent = nullptr);
    ~SourcesFactory() override;

    WorkContext *workContext() const { return m_context; }

    AreaSource *createSource(int type, const QString &name, const QString &id, const Options &options = {});
    AreaSource *createAndLoad(int type, const QString &name, const QString &id, const Options &options = {});
    // Builds a kind for a type id; null for ids that create nothing.
    AreaSource *constructSource(int type, const QString &name, const QString &id, const Options &options);

    virtual AreaSource *defaultSource();
    AreaSource *existingDefaultSource() const { return m_defaultSource; }

    void addSource(AreaSource *source);
    void removeSource(AreaSource *source);
    AreaSource *source(const QString &id) const;
    QList<AreaSource *> sources() const { return m_ordered; }
    virtual AreaSource *findSourceByRef(int reference) const;
    AreaSource *findSourceByNameRef(int reference) const;
    QList<AreaSource *> sourcesOfType(int type) const;
    // The mixers that hold `deck` as live or next deck; `onAir` tells whether
    // one of them shows it (live with clips, or next with the crossfader up).
    QList<MixerSource *> groupsUsing(const AreaSource *deck, bool *onAir) const;

    static int stringHash31(const QString &text);
    virtual int sourceKeyHash(const AreaSource *source) const;
    static int sourceKeyHashOf(const AreaSource *source);
    static int sourceNameHash(const AreaSource *source);

    bool keepGhosts() const override { return m_keepGhosts; }
    void setKeepGhosts(bool on) override { m_keepGhosts = on; }
    bool blockSourceSignals(bool block) override { return blockSignals(block); }
    bool isLoading() const { return m_loading; }
    QList<AreaSource *> loadingQueue() const;

    // Files a network slave could not find, for the network synchronisation
    // to ask the master about; a source recorded twice with one path once.
    void addLostFile(AreaSource *source, const QString &path);
    // Entries of sources that still exist, in the order recorded.
    QList<QPair<AreaSource *, QString>> lostFiles() const;

    void store(QDataStream &stream) const override;
    // Reads the sources block; false when the block cannot be read to its
    // end (an unknown kind has no length to skip by). `toLoad` gets the
    // sources that still need loading. `why` gets the message for the user
    // when the block holds a kind this build cannot read; it stays empty
    // for a block that is merely damaged.
    bool restore(QDataStream &stream, int version, QList<AreaSource *> *toLoad, QString *why = nullptr) override;
    void startLoading(const QList<AreaSource *> &sources) override;
    void unloadAll();

signals:
    void sourcesChanged();
    void attachedChanged();
    void loadStarted();
    void loadFinished();

public slots:
    void clearOldGhosts() override;
    void waitSourceLoadingSlot();

private:
    WorkContext *m_context;
    QHash<QString, AreaSource *> m_byId;
    QList<AreaSource *> m_ordered;
    AreaSource *m_defaultSource = nullptr;
    QTimer *m_ghostTimer = nullptr;
    bool m_keepGhosts = false;
    mutable QMutex m_queueMutex;
    QList<AreaSource *> m_queue;
    mutable QMutex m_lostMutex;
    QList<QPair<QPointer<AreaSource>, QString>> m_lostFiles;
    bool m_loading = false;
};
