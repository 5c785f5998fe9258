#pragma once
#include <QPixmap>
#include <functional>

#include "params/parameter.h"

class BaseMovieSource;

// The media of a timed source for the parameter panel: volume and the play
// range (start and stop in ms, stop -1 meaning until the end).
class MovieParameter : public Parameter
{
    Q_OBJECT
public:
    // What the media console's movie editor offers; the editor widget that
    // the builder returns implements it.
    class Editor
    {
    public:
        virtual ~Editor() = default;
        virtual void setTitle(const QString &title) = 0;
        virtual void setPreview(const QPixmap &preview) = 0;
        virtual void setTimecode(const QString &text) = 0;
    };
    // Installed by the media console's widget library; without one the
    // parameter has no editor.
    using EditorBuilder = std::function<IParameterWidget *(QWidget *host, MovieParameter *parameter)>;
    static void setEditorBuilder(EditorBuilder builder);

    explicit MovieParameter(BaseMovieSource *source);

    BaseMovieSource *source() const { return m_source; }
    float volume() const { return m_volume; }
    void setVolume(float percent);
    qint64 startPosition() const { return m_start; }
    qint64 stopPosition() const { return m_stop; }
    // Store the position and pass it on to the source.
    void setStartPosition(qint64 ms);
    void setStopPosition(qint64 ms);
    bool flag() const { return m_flag; }
    qint64 flagValue() const { return m_flagValue; }
    bool editorCreated() const { return m_editorCreated; }

    void save(QDataStream &stream) const override;
    void load(QDataStream &stream, int version) override;
    IParameterWidget *createCustomWidget(QWidget *host) override;
    void refreshEditors();

signals:
    void volumeChanged();

private:
    void fillEditor(Editor *editor) const;

    BaseMovieSource *m_source;
    float m_volume = 100.0f;
    qint64 m_start = 0;
    qint64 m_stop = -1;
    bool m_flag = false;
    qint64 m_flagValue = 0;
    bool m_editorCreated = false;
};
