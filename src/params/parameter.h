#pragma once
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>

class QAction;
class QDataStream;
class QWidget;
class IParameterWidget;

// The ARGB bit pattern of a stored colour, whichever variant type holds it:
// toUInt() of a QColor is 0, and a negative int is still a word.
quint32 colourWord(const QVariant &value);

// A named, typed, OSC-addressable value with default, range and presentation
// flags. Lives on the main thread; every change runs one notification path:
// the owner's callback with the new value, then valueChange.
class Parameter : public QObject
{
    Q_OBJECT
public:
    enum Type {
        TYPE_REAL = 0,
        TYPE_INT = 1,
        TYPE_BOOL = 2,
        TYPE_FILE = 3,
        TYPE_CUSTOM = 4,
        TYPE_SELECTOR = 5,
        TYPE_COLOR = 6,
        TYPE_TRIGGER = 7,
        TYPE_STRING = 8,
        TYPE_PANEL = 9,
    };

    using ChangeCallback = std::function<void(const QVariant &)>;
    using EditorTable = QHash<QWidget *, IParameterWidget *>;
    // Builds the editor of a parameter for a host; installed by the widget
    // library so that the model links no editor class.
    using EditorFactory = std::function<IParameterWidget *(Parameter *, QWidget *)>;

    Parameter();
    Parameter(const QString &name, ChangeCallback changeCallback);
    Parameter(const QString &name, int type, bool visible, const QVariant &defaultValue,
              ChangeCallback changeCallback);
    ~Parameter() override;

    virtual void save(QDataStream &stream) const;
    virtual void load(QDataStream &stream, int version);
    // A plain parameter's stored form, for owners that keep such values
    // without a Parameter object. Reading leaves `value` as it was and
    // answers false, with a log line naming `name` (Latin-1), when the
    // stored value is damaged, unreadable or not finite.
    static void writeStoredValue(QDataStream &stream, const QVariant &value);
    static bool readStoredValue(QDataStream &stream, QVariant &value, const char *name);
    virtual int type() const;
    virtual void setType(int type);
    virtual void setValue(const QString &text);
    virtual void setValue(bool value);
    virtual void setValue(double value);
    virtual void setValue(uint value);
    virtual void setValue(int value);
    virtual void setValue(const QVariant &value);
    // A string literal would otherwise pick the bool overload.
    void setValue(const char *text) { setValue(QString::fromUtf8(text)); }
    virtual void setValueQuiet(const QVariant &value);
    virtual QVariant value() const;
    virtual double toDouble() const;
    virtual int toInt() const;
    virtual uint toUInt() const;
    virtual bool toBool() const;
    virtual QString toString() const;
    virtual QVariant defaultValue() const;
    virtual void setDefaultValue(const QVariant &value);
    virtual void reset();
    virtual bool isNormalized() const;
    virtual void setNormalized(bool normalized);
    virtual double normalizedValue() const;
    virtual double realValue() const;
    virtual void setNormalizedValue(double position);
    virtual void setMaximum(const QVariant &maximum);
    virtual QVariant maximum() const;
    virtual void setMinimum(const QVariant &minimum);
    virtual QVariant minimum() const;
    virtual IParameterWidget *createWidget(QWidget *host);
    virtual IParameterWidget *createCustomWidget(QWidget *host);
    virtual QString oscHelpText(const QString &component, const QString &description) const;
    virtual QAction *createMenuAction(QObject *parent);

    const QString &name() const { return m_name; }
    const QString &oscName() const { return m_oscName; }
    void setOscName(const QString &oscName) { m_oscName = oscName; }
    const QString &description() const { return m_description; }
    void setDescription(const QString &description) { m_description = description; }
    const QString &groupTitle() const { return m_groupTitle; }
    void setGroupTitle(const QString &title) { m_groupTitle = title; }
    bool isVisible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }
    bool isGroupStart() const { return m_groupStart; }
    void setGroupStart(bool start) { m_groupStart = start; }
    bool isGroupCollapsed() const { return m_groupCollapsed; }
    void setGroupCollapsed(bool collapsed) { m_groupCollapsed = collapsed; }
    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool isNoClamp() const { return m_noClamp; }
    void setNoClamp(bool noClamp) { m_noClamp = noClamp; }

    // Qt meta-type id of the value an OSC item of this parameter carries.
    int valueMetaType() const;
    void clampValue();
    void copyFrom(const Parameter &other);

    // Editor table: editors register themselves under the widget hosting them.
    const EditorTable &editors() const { return m_editors; }
    void addEditor(QWidget *host, IParameterWidget *editor);
    void removeEditor(QWidget *host, IParameterWidget *editor);
    void syncWidgetStates();
    static void setEditorFactory(EditorFactory factory);

    // The address word for a display name: text before the first comma,
    // lower case, without blanks, "/" and backslashes.
    static QString oscNameFor(const QString &name);
    // The text of a name from a table of static Latin-1 literals, made once
    // and then shared by every parameter that takes it.
    static QString tableName(const char *literal);

signals:
    void valueChange();
    void maximumChanged();
    void minimumChanged();

public slots:
    void applyOSCValues(const QVariant &first, const QVariant &second, const QVariant &third,
                        const QVariant &fourth);
    void applyOSCValue(const QString &component, const QVariant &value);
    bool parseOSCCommand(const QString &command, const QList<QVariant> &arguments);
    void onChangeParameter();

protected:
    // Assigns when the value differs; notifies unless the kind never does
    // (triggers and panels announce through their own paths).
    void assignAndNotify(const QVariant &value);
    bool notifiesOnAssign() const;
    // Refuses NaN and infinities with a log line; true when the value is usable.
    bool acceptValue(const QVariant &value, const char *where) const;
    double positionOf(double value) const;
    double valueAt(double position) const;

    int m_type = TYPE_REAL;
    QVariant m_value;
    QVariant m_defaultValue;
    QVariant m_maximum;
    QVariant m_minimum;
    QString m_name;
    QString m_oscName;
    QString m_description;
    bool m_visible = true;
    bool m_normalized = false;
    bool m_groupStart = false;
    bool m_groupCollapsed = false;
    bool m_readOnly = false;
    bool m_noClamp = false;
    QString m_groupTitle;
    ChangeCallback m_changeCallback;
    EditorTable m_editors;

private:
    Q_DISABLE_COPY(Parameter)
    void applyOSCColorComponent(const QString &component, const QVariant &value);
    void applyOSCColorValues(const QVariant &first, const QVariant &second, const QVariant &third,
                             const QVariant &fourth);
};
