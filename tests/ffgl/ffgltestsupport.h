#pragma once
#include <QByteArray>
#include <QColor>
#include <QPolygonF>
#include <QProcess>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <functional>

#include "childprocess.h"
#include "ffgl/renderdata.h"

// Builds scene messages as the editor lays them out: header, records with
// their mask blocks, then the numbered arrays.
class Area;

class SceneBuilder
{
public:
    SceneBuilder();
    // A record drawing mesh quality `quality`; returns its index.
    int addArea(int quality = 0);
    // An image mask of w x h on area `area`; returns the mask's index there.
    int addMask(int area, int width, int height, bool changed, bool inputSide = false);
    void setPicture(int area, int width, int height);
    // The outline (the output-side mask): quads of x, y, value floats, with
    // two triangles per quad as its indices.
    void setOutline(int area, const QByteArray &vertices);
    void setOutputMask(int area, int quads);
    QByteArray header;
    struct Area
    {
        QByteArray record;
        QVector<QByteArray> masks;
    };
    QVector<Area> areas;
    QVector<QByteArray> arrays;

    int addArray(const QByteArray &bytes);
    QByteArray build() const;
};

// Counts what a decode asked of GL and checks each upload fits its array.
class RecordingUploader : public ResourceUploader
{
public:
    struct Op
    {
        char what; // 'c' create, 'u' update, 'd' destroy
        GLResourceDescriptor descriptor;
    };
    std::uint32_t create(const GLResourceDescriptor &d, const char *data) override;
    void update(const GLResourceDescriptor &d, const char *data) override;
    void destroy(const GLResourceDescriptor &d) override;
    void flush() override {}
    int count(char what, int kind) const;
    QVector<Op> *ops;
    std::uint32_t nextName = 1;
};

// The test host program with the plug-in loaded, in a home of its own that
// the editor it starts shares.
class FfglHost
{
public:
    explicit FfglHost(ChildHome &home);
    ~FfglHost();
    // `plugin` empty: the built plug-in beside the editor; `path` goes first on PATH.
    bool start(const QString &plugin = QString(), const QString &path = QString());
    // Started with one instance of `key` that has drawn its first frame.
    bool startWithInstance(const QString &key);
    // The answer line without "ok "; empty and a failure on "error" or timeout.
    QString ask(const QString &command);
    QColor pixel(int x, int y);
    // Frames instance `n` until `condition` holds; false after `timeoutMs`.
    bool frameUntil(int n, const std::function<bool()> &condition, int timeoutMs = 60000);
    QString errors();
    qint64 pid() const { return m_process.processId(); }
    void kill();

private:
    ChildHome &m_home;
    QProcess m_process;
    QByteArray m_errors;
};

// Processes whose arguments include every word of `words`, in order.
QList<qint64> processesWith(const QStringList &words);
bool waitUntil(const std::function<bool()> &condition, int timeoutMs);
QString pluginPath();
// The agent project the editor loads for `key`: one slice taking the whole
// input onto the left half of the output, or onto `corners` (left top, right
// top, right bottom, left bottom; y up) when given; with `outputMask`, the
// left half of that slice is cut away by an output vector mask.
// `slice` changes the slice further before the save.
bool writeAgentProject(const ChildHome &home, const QString &key, bool outputMask = false,
                       const QPolygonF &corners = {}, const std::function<void(::Area *)> &slice = {});
QString agentProjectPath(const ChildHome &home, const QString &key);
