#pragma once
#include <QByteArray>
#include <QString>
#include <functional>

#include "sources/areasource.h"
#include "sources/sourceshost.h"

class WorkContext;

namespace kovra::test {

// A plain source kind whose loading the test drives.
class TestSource : public AreaSource
{
public:
    TestSource(WorkContext *context, const QString &name, const QString &id, int type = 8)
        : AreaSource(context, name, id), type(type) {}
    int sourceType() const override { return type; }
    QString displayName() const override { return name(); }
    QString typeName() const override { return QStringLiteral("Test"); }
    QList<Parameter *> parameters() override { return playbackParameters(); }
    bool isLoaded() const override { return loaded; }
    bool isLoading() const override { return loading; }
    bool isLoadFailed() const override { return failed; }
    void load() override
    {
        AreaSource::load();
        ++loads;
        if (finishAtOnce)
            loaded = true;
        else
            loading = true;
    }
    void unload() override { ++unloads; }

    int type;
    bool loaded = false, loading = false, failed = false, finishAtOnce = true;
    int loads = 0, unloads = 0;
};

// Bytes that `write` puts on a pinned data stream.
QByteArray streamBytes(const std::function<void(QDataStream &)> &write);

// Installs a host for one test and restores an empty one afterwards.
struct HostScope
{
    explicit HostScope(const SourcesHost &host = SourcesHost()) { setSourcesHost(host); }
    ~HostScope() { setSourcesHost(SourcesHost()); }
};

} // namespace kovra::test
