#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class DeckSource;
class QCheckBox;
class QTableWidget;
class QWidget;
class SMPTEDevice;
class TaskRule;
class TaskTriggerBase;

// The scheduler: a master switch and a table of task rules fired by the
// clock or by SMPTE timecode. Rules live in memory only.
class SchedulerDevice : public QObject
{
    Q_OBJECT
public:
    enum Column { ColNumber, ColName, ColEnabled, ColStart, ColStartEdit, ColTarget, ColAction, ColStop, ColStopEdit,
                  ColEnd, ColumnCount };
    // The deck at a console position (0-based), null when there is none.
    using DeckLookup = std::function<DeckSource *(int)>;
    // The editor's main window, closed by the "System" actions.
    using WindowCloser = std::function<void()>;

    SchedulerDevice(DeckLookup decks, QList<SMPTEDevice *> inputs, QObject *parent = nullptr);
    ~SchedulerDevice() override;

    // The form: enable check box, rule table and its commands.
    QWidget *createForm(QWidget *parent);
    QCheckBox *enableBox() const;
    QTableWidget *table() const;

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool on);
    QList<TaskRule *> rules() const { return m_rules; }
    QList<SMPTEDevice *> inputs() const { return m_inputs; }
    DeckSource *deckAt(int position) const { return m_decks ? m_decks(position) : nullptr; }
    void setWindowCloser(WindowCloser closer) { m_closeWindow = std::move(closer); }
    void closeWindow();

    TaskTriggerBase *buildTaskTrigger(const QString &spec, TaskRule *rule) const;
    void updateTable();

public slots:
    void reset();
    void addTask();
    void removeTask();

private:
    void triggerChanged(TaskRule *rule, int row, int column, const QString &spec);

    DeckLookup m_decks;
    WindowCloser m_closeWindow;
    QList<SMPTEDevice *> m_inputs;
    QList<TaskRule *> m_rules;
    bool m_enabled = false;
    QPointer<QCheckBox> m_enableBox;
    QPointer<QTableWidget> m_table;
};
