#pragma once
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSize>
#include <functional>

#include "params/selectorparameter.h"

class QWidget;

// The user's sketches folder "Kovra QML sketches" in the documents
// location, made when missing; empty when it cannot be made.
QString qmlSketchesFolder();

// The scene's presets (".qps" files) as a selector beginning with "Default".
class PresetSelectorParameter : public SelectorParameter
{
    Q_OBJECT
public:
    using Chosen = std::function<void(const QString &path)>;
    PresetSelectorParameter(const QString &name, bool visible, Chosen chosen);

    void save(QDataStream &stream) const override { Q_UNUSED(stream) }
    void load(QDataStream &stream, int version) override { Q_UNUSED(stream) Q_UNUSED(version) }

    void refreshPresets(const QString &sceneName);
    QString presetsFolder() const;
    QString currentPresetPath() const;
    QString sceneName() const { return m_sceneName; }
    QMap<QString, QString> presets() const { return m_presets; }

private:
    void choose(int index);

    Chosen m_chosen;
    QMap<QString, QString> m_presets;
    QString m_sceneName;
};

struct ResolutionEntry
{
    QString text;
    QSize size;
};

// The standard render sizes, without "Custom...".
QList<ResolutionEntry> standardResolutions();

// The render size chooser: standard entries, "Custom..." and typed sizes.
class ResSelectorParameter : public SelectorParameter
{
    Q_OBJECT
public:
    using Chosen = std::function<void(const QSize &)>;
    static constexpr int kFallbackIndex = 7;
    static constexpr int kMinSide = 16;
    static constexpr int kMaxSide = 16384;

    ResSelectorParameter(const QString &name, bool visible, int index, const QList<ResolutionEntry> &entries,
                         Chosen chosen);

    void save(QDataStream &stream) const override;
    void load(QDataStream &stream, int version) override;
    QString toString() const override;
    IParameterWidget *createWidget(QWidget *host) override;

    int addCustomSize(const QSize &size);
    void ApplyCustom(const QSize &size);
    int indexOfSize(const QSize &size) const;
    QSize currentSize() const { return m_currentSize; }
    int customIndex() const { return m_customIndex; }
    int lastAppliedIndex() const { return m_lastApplied; }
    QList<QSize> sizes() const { return m_sizes; }
    // Called by the popup when it closes without "OK".
    void restoreLastApplied();
    // Takes the size of the current index as applied, without handing it on.
    void adoptCurrentIndex();

private:
    void apply(int index);

    QStringList m_texts;
    QList<QSize> m_sizes;
    Chosen m_chosen;
    QHash<QWidget *, QPointer<QWidget>> m_popups;
    int m_lastApplied = 0;
    int m_customIndex = 0;
    QSize m_currentSize;
};
