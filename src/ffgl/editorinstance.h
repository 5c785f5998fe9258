#pragma once
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>

#include "ffgl/kovracore.h"

class QProcess;
class RenderData;

// At most one editor process per agent key, and the key's received scene.
class EditorInstance : public QObject
{
    Q_OBJECT
public:
    EditorInstance(const QString &key, KovraCore *core);
    ~EditorInstance() override;

    void startEditor(EditorMode mode);
    void closeEditor();
    // Any thread: an editor of the key runs, this one's or another's.
    bool isEditorAlive() const;
    RenderData *scene() const { return m_scene; }
    qint64 processId() const { return m_pid; }

    int useCount = 0;

private slots:
    void editorFinished(int exitCode);

private:
    // Receives while any editor of the key runs, whoever started it.
    void followEditors();

    KovraCore *m_core;
    RenderData *m_scene;
    QString m_key;
    // The lock an editor of the key holds.
    QString m_lockPath;
    QProcess *m_process = nullptr;
    std::atomic<qint64> m_pid{-1};
    // An editor of the key that this instance did not start (by hand, or
    // left by an earlier host run): -1 when none holds the key.
    std::atomic<qint64> m_otherPid{-1};
    QTimer m_follow;
};
