/*
 * Keeps a movie's volume, play range and flag as one parameter and connects them to an editor
 * widget. Range setters pass their value on to the source, while load fills only this object's
 * fields. The editor comes from an installed builder, and once one is created load no longer
 * changes the values.
 */
#include "sources/movieparameter.h"

#include <QDataStream>
#include <QFileInfo>

#include "params/parameterwidget.h"
#include "sources/moviesourcebase.h"

namespace {

MovieParameter::EditorBuilder &editorBuilder()
{
    static MovieParameter::EditorBuilder builder;
    return builder;
}

// Records before this version hold the range in microseconds.
constexpr int kMillisecondRecords = 0x20300;

} // namespace

void MovieParameter::setEditorBuilder(EditorBuilder builder)
{
    editorBuilder() = std::move(builder);
}

// The source must not be null: it is read here and used unchecked later.
MovieParameter::MovieParameter(BaseMovieSource *source)
    : Parameter(source->typeName(), TYPE_CUSTOM, true, QVariant(0.0), [](const QVariant &) {})
    , m_source(source)
{
}

void MovieParameter::setVolume(float percent)
{
    // Stops an editor that writes back the same value from causing another signal.
    if (percent == m_volume)
        return;
    m_volume = percent;
    emit volumeChanged();
}

void MovieParameter::setStartPosition(qint64 ms)
{
    m_start = ms;
    m_source->setStartPosition(ms);
}

void MovieParameter::setStopPosition(qint64 ms)
{
    m_stop = ms;
    m_source->setStopPosition(ms);
}

void MovieParameter::save(QDataStream &stream) const
{
    stream << m_volume << m_start << m_stop << m_flag << m_flagValue;
    // Four unused fields; load must skip exactly as many.
    for (int i = 0; i < 4; ++i)
        stream << qint32(0);
}

void MovieParameter::load(QDataStream &stream, int version)
{
    // Everything is read into locals first, so a failed read changes nothing and the stream still
    // advances when the values are not taken.
    float volume = 100.0f;
    qint64 start = 0, stop = -1, value = 0;
    bool flag = false;
    stream >> volume >> start >> stop >> flag >> value;
    for (int i = 0; i < 4; ++i) {
        qint32 reserved = 0;
        stream >> reserved;
    }
    if (stream.status() != QDataStream::Ok)
        return;
    if (version < kMillisecondRecords) {
        // A start of 2500000 becomes 2500.
        start /= 1000;
        stop /= 1000;
    }
    // An open editor owns what the user sees; a record read meanwhile
    // (undo, network) must not change it under the user's hands.
    if (m_editorCreated)
        return;
    m_volume = volume;
    m_start = start;
    m_stop = stop;
    m_flag = flag;
    m_flagValue = value;
}

IParameterWidget *MovieParameter::createCustomWidget(QWidget *host)
{
    if (!editorBuilder())
        return nullptr;
    IParameterWidget *widget = editorBuilder()(host, this);
    if (!widget)
        return nullptr;
    m_editorCreated = true;
    if (auto *editor = dynamic_cast<Editor *>(widget)) {
        fillEditor(editor);
        // The widget is the connection's context, so the lambda's raw editor pointer is not used
        // after the widget is destroyed.
        if (auto *object = dynamic_cast<QObject *>(widget))
            connect(m_source, &BaseMovieSource::timecodeChange, object,
                    [editor](const QString &text) { editor->setTimecode(text); });
    }
    return widget;
}

void MovieParameter::fillEditor(Editor *editor) const
{
    editor->setTitle(QFileInfo(m_source->fileName()).fileName());
    editor->setPreview(m_source->largePreview());
    editor->setTimecode(m_source->statusText());
}

void MovieParameter::refreshEditors()
{
    for (IParameterWidget *widget : qAsConst(m_editors))
        if (auto *editor = dynamic_cast<Editor *>(widget))
            fillEditor(editor);
}
