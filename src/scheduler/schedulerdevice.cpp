/*
 * Keeps a list of task rules and shows it as an editable table. The rules are the master copy:
 * updateTable rebuilds the rows from them, and the widgets in the cells write user changes
 * straight back to their rule. Row number and position in m_rules must therefore agree, so adding
 * or removing a rule ends with a rebuild. Triggers travel as short text specs, which the combo
 * boxes store as item data and buildTaskTrigger turns into objects. The rules work without a form,
 * since the table code returns early when there is no table.
 */
#include "scheduler/schedulerdevice.h"
#include "app/startupvalues.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "scheduler/smptedevice.h"
#include "scheduler/taskrule.h"
#include "scheduler/tasktrigger.h"

namespace {

// A choice in a trigger combo box: label is what the user sees, spec is what buildTaskTrigger
// parses. A new spec needs a matching branch there.
struct TriggerItem
{
    const char *label;
    const char *spec;
};

const TriggerItem kScheduleItems[] = {
    {"Once", "TimeSchedule@once"},       {"Every hour", "TimeSchedule@ehour"}, {"Every day", "TimeSchedule@eday"},
    {"Every week", "TimeSchedule@eweek"}, {"Every month", "TimeSchedule@emonth"},
};

const TriggerItem kStartSmpte[] = {
    {"SMPTE1 time track", "SMPTETimecodeTrigger@1"}, {"SMPTE1 time reach", "SMPTETimeReachTrigger@1"},
    {"SMPTE1 detect", "SMPTEStartStopTrigger@1:start"}, {"SMPTE1 lost", "SMPTEStartStopTrigger@1:stop"},
    {"SMPTE2 time track", "SMPTETimecodeTrigger@2"}, {"SMPTE2 time reach", "SMPTETimeReachTrigger@2"},
    {"SMPTE2 detect", "SMPTEStartStopTrigger@2:start"}, {"SMPTE2 lost", "SMPTEStartStopTrigger@2:stop"},
};

// Stop triggers offer just the start and stop of the signal. The specs are the same as those
// behind "detect" and "lost" in the start list.
const TriggerItem kStopSmpte[] = {
    {"SMPTE1 start", "SMPTEStartStopTrigger@1:start"}, {"SMPTE1 stop", "SMPTEStartStopTrigger@1:stop"},
    {"SMPTE2 start", "SMPTEStartStopTrigger@2:start"}, {"SMPTE2 stop", "SMPTEStartStopTrigger@2:stop"},
};

// The combo box has no parent yet; setCellWidget hands it to the table. Its selection is made
// before the caller connects to it, so filling it does not replace the rule's trigger.
QComboBox *triggerCombo(bool start, TaskTriggerBase *current)
{
    auto *combo = new QComboBox;
    combo->addItem(QStringLiteral("No trigger"), QString());
    for (const TriggerItem &i : kScheduleItems)
        combo->addItem(QString::fromLatin1(i.label), QString::fromLatin1(i.spec));
    if (start)
        for (const TriggerItem &i : kStartSmpte)
            combo->addItem(QString::fromLatin1(i.label), QString::fromLatin1(i.spec));
    else
        for (const TriggerItem &i : kStopSmpte)
            combo->addItem(QString::fromLatin1(i.label), QString::fromLatin1(i.spec));
    // A spec that is not in this list gives -1, which qMax turns into "No trigger". That can
    // happen with a start-only spec in a stop column.
    const int at = current ? combo->findData(current->spec()) : 0;
    combo->setCurrentIndex(qMax(0, at));
    return combo;
}

// Selects the entry holding the data, or the first entry if none does.
void selectData(QComboBox *combo, const QVariant &data)
{
    const int at = combo->findData(data);
    combo->setCurrentIndex(qMax(0, at));
}

// Appends only, so a combo box that is being refilled must be cleared first.
void fillActions(QComboBox *combo, const TaskRule *rule)
{
    for (const TaskAction &a : rule->actions())
        combo->addItem(a.text, a.id);
}

} // namespace

// The order of the inputs matters: a spec's "@1" means the first of them. They are not deleted
// here and must outlive the rules, whose triggers hold pointers to them.
SchedulerDevice::SchedulerDevice(DeckLookup decks, QList<SMPTEDevice *> inputs, QObject *parent)
    : QObject(parent), m_decks(std::move(decks)), m_inputs(std::move(inputs))
{
}

SchedulerDevice::~SchedulerDevice()
{
    qDeleteAll(m_rules);
    m_rules.clear();
}

// Null until createForm has built the form; the same goes for table().
QCheckBox *SchedulerDevice::enableBox() const
{
    return m_enableBox;
}

QTableWidget *SchedulerDevice::table() const
{
    return m_table;
}

// Works with or without a form. Setting the box fires its toggled handler, which just stores the
// same value again, and the comparison skips the box when it already agrees.
void SchedulerDevice::setEnabled(bool on)
{
    m_enabled = on;
    if (m_enableBox && m_enableBox->isChecked() != on)
        m_enableBox->setChecked(on);
}

void SchedulerDevice::closeWindow()
{
    if (m_closeWindow)
        m_closeWindow();
}

QWidget *SchedulerDevice::createForm(QWidget *parent)
{
    auto *form = new QWidget(parent);
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 4, 0, 0);
    auto *bar = new QHBoxLayout;
    m_enableBox = new QCheckBox(QStringLiteral("Enable scheduler"), form);
    m_enableBox->setObjectName(QStringLiteral("checkBoxSchedulerEnable"));
    m_enableBox->setStatusTip(QStringLiteral("Switch all rules of this scheduler on or off."));
    // Set before the connection is made, so a state chosen before the form existed is shown and
    // not written back.
    m_enableBox->setChecked(m_enabled);
    connect(m_enableBox, &QCheckBox::toggled, this, [this](bool on) { m_enabled = on; });
    bar->addWidget(m_enableBox);
    bar->addStretch(1);
    // Buttons join the bar in the order of the calls below, to the right of the stretch.
    const auto button = [form, bar](const char *name, const char *text, const char *tip) {
        auto *b = new QPushButton(QString::fromLatin1(text), form);
        b->setObjectName(QString::fromLatin1(name));
        b->setStatusTip(QString::fromLatin1(tip));
        bar->addWidget(b);
        return b;
    };
    connect(button("pushButtonAddTask", "Add rule", "Add a task rule to the table."), &QPushButton::clicked, this,
            &SchedulerDevice::addTask);
    connect(button("pushButtonRemoveTask", "Remove rule", "Remove the selected task rule."), &QPushButton::clicked,
            this, &SchedulerDevice::removeTask);
    connect(button("pushButtonResetTasks", "Reset", "Remove all task rules and switch the scheduler off."),
            &QPushButton::clicked, this, &SchedulerDevice::reset);
    column->addLayout(bar);
    m_table = new QTableWidget(0, ColumnCount, form);
    m_table->setObjectName(QStringLiteral("tableWidgetTasks"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("#"), QStringLiteral("Name"), QStringLiteral("On"),
                                        QStringLiteral("Start trigger"), QStringLiteral("Start time"),
                                        QStringLiteral("Target"), QStringLiteral("Action"),
                                        QStringLiteral("Stop trigger"), QStringLiteral("Stop time"),
                                        QStringLiteral("At the end")});
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // removeTask works on one current row, so the selection is limited to one as well.
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setStatusTip(QStringLiteral("The task rules: each acts on its target when its start trigger fires."));
    column->addWidget(m_table, 1);
    // Shows rules that were added before the form existed.
    updateTable();
    return form;
}

// A spec is a trigger name, "@" and a suffix. In "SMPTEStartStopTrigger@2:start" the digit after
// "@" picks m_inputs.at(1), and the ending "start" makes the last constructor argument true. The
// result is null for an unknown name or an input number that does not exist, and callers treat
// that as no trigger.
TaskTriggerBase *SchedulerDevice::buildTaskTrigger(const QString &spec, TaskRule *rule) const
{
    const int at = spec.lastIndexOf(QLatin1Char('@'));
    const QString suffix = spec.mid(at + 1);
    const auto input = [&]() -> SMPTEDevice * {
        if (at < 0 || at + 1 >= spec.size())
            return nullptr;
        bool ok = false;
        // Just one character is read, so input numbers run from 1 to 9 at most.
        const int n = spec.mid(at + 1, 1).toInt(&ok);
        return ok && n >= 1 && n <= m_inputs.size() ? m_inputs.at(n - 1) : nullptr;
    };
    TaskTriggerBase *trigger = nullptr;
    if (spec.startsWith(kovra::kSmpteTimecodeTriggerName)) {
        if (SMPTEDevice *in = input())
            trigger = new SMPTETimecodeTrigger(in, rule);
    } else if (spec.startsWith(kovra::kSmpteTimeReachTriggerName)) {
        if (SMPTEDevice *in = input())
            trigger = new SMPTETimeReachTrigger(in, rule);
    } else if (spec.startsWith(kovra::kSmpteStartStopTriggerName)) {
        if (SMPTEDevice *in = input())
            trigger = new SMPTEStartStopTrigger(in, rule, spec.endsWith(QLatin1String("start")));
    } else if (spec.startsWith(kovra::kTimeScheduleTriggerName)) {
        // The position in this list is the kind number given to TimeSchedule: "eday" is 1 and
        // "ehour" is 4. Reordering it changes what a spec means, and the loop limit must follow
        // its length. An unknown suffix still creates a schedule, with kind -1.
        static const char *const kinds[] = {"once", "eday", "eweek", "emonth", "ehour"};
        int kind = -1;
        for (int k = 0; k < 5; ++k)
            if (suffix == QLatin1String(kinds[k]))
                kind = k;
        trigger = new TimeSchedule(kind, rule);
    }
    // triggerCombo later compares this text with its entries to select the right one.
    if (trigger)
        trigger->setSpec(spec);
    return trigger;
}

// A new rule goes to the end, so its number is its row plus one, and it starts with the
// scheduler's present on or off state.
void SchedulerDevice::addTask()
{
    auto *rule = new TaskRule(this);
    rule->setNumber(m_rules.size() + 1);
    rule->setName(QStringLiteral("New rule %1").arg(rule->number()));
    rule->setEnabled(m_enabled);
    m_rules << rule;
    updateTable();
}

void SchedulerDevice::removeTask()
{
    if (!m_table)
        return;
    const int row = m_table->currentRow();
    if (row < 0 || row >= m_rules.size())
        return;
    // The rule leaves the list at once, so the rebuild below no longer shows it; the object itself
    // is deleted later, from the event loop.
    m_rules.takeAt(row)->deleteLater();
    // Closes the gap in the numbers: after removing rule 2 of 3, the old rule 3 becomes number 2.
    // Its name stays, so "New rule 3" may now carry number 2.
    for (int i = 0; i < m_rules.size(); ++i)
        m_rules.at(i)->setNumber(i + 1);
    updateTable();
}

// Deleting the rules first also ends the cell widgets' connections, which use the rule as their
// context object. The table can then be emptied without a handler reaching a deleted rule.
void SchedulerDevice::reset()
{
    qDeleteAll(m_rules);
    m_rules.clear();
    if (m_table) {
        m_table->clearContents();
        m_table->setRowCount(0);
    }
    setEnabled(false);
}

// Replaces one trigger of the rule after a new choice in its combo box. The time editor goes one
// column to the right, so each time column must directly follow its trigger column. With no
// trigger, or one without an editor, that cell is emptied.
void SchedulerDevice::triggerChanged(TaskRule *rule, int row, int column, const QString &spec)
{
    const bool start = column == ColStart;
    TaskTriggerBase *trigger = spec.isEmpty() ? nullptr : buildTaskTrigger(spec, rule);
    if (start)
        rule->setStartTrigger(trigger);
    else
        rule->setStopTrigger(trigger);
    QWidget *editor = trigger ? trigger->createEditor() : nullptr;
    if (editor)
        m_table->setCellWidget(row, column + 1, editor);
    else
        m_table->removeCellWidget(row, column + 1);
}

// Throws away all cell widgets and creates new ones. In each row the widgets get their values
// before they are connected, so a rebuild changes no rule.
void SchedulerDevice::updateTable()
{
    if (!m_table)
        return;
    m_table->clearContents();
    // Removing the rows also drops their cell widgets.
    m_table->setRowCount(0);
    m_table->setRowCount(m_rules.size());
    for (int row = 0; row < m_rules.size(); ++row) {
        TaskRule *rule = m_rules.at(row);
        m_table->setItem(row, ColNumber, new QTableWidgetItem(QString::number(rule->number())));
        m_table->setItem(row, ColName, new QTableWidgetItem(rule->name()));

        // The wrapper widget is there to centre the check box, as a cell widget fills its whole
        // cell.
        auto *cell = new QWidget;
        auto *box = new QHBoxLayout(cell);
        box->setContentsMargins(0, 0, 0, 0);
        box->setAlignment(Qt::AlignCenter);
        auto *check = new QCheckBox(cell);
        check->setChecked(rule->isEffectivelyEnabled());
        box->addWidget(check);
        connect(check, &QCheckBox::toggled, rule, &TaskRule::setEnabled);
        m_table->setCellWidget(row, ColEnabled, cell);

        for (int column : {int(ColStart), int(ColStop)}) {
            TaskTriggerBase *trigger = column == ColStart ? rule->startTrigger() : rule->stopTrigger();
            QComboBox *combo = triggerCombo(column == ColStart, trigger);
            m_table->setCellWidget(row, column, combo);
            if (trigger)
                if (QWidget *editor = trigger->createEditor())
                    m_table->setCellWidget(row, column + 1, editor);
            // The row is looked up when the choice is made instead of being captured. The rule as
            // context object ends the connection when the rule is deleted.
            connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), rule,
                    [this, rule, combo, column](int) {
                        triggerChanged(rule, m_rules.indexOf(rule), column, combo->currentData().toString());
                    });
        }

        // Decks are stored under their number and the other targets under their TaskRule value, so
        // the item data can go to setTarget unchanged.
        auto *target = new QComboBox;
        for (int d = TaskRule::FirstDeck; d <= TaskRule::LastDeck; ++d)
            target->addItem(QStringLiteral("Deck %1").arg(d), d);
        target->addItem(QStringLiteral("System"), int(TaskRule::System));
        target->addItem(QStringLiteral("Application"), int(TaskRule::Application));
        target->addItem(QStringLiteral("Sheduler Task Enable"), int(TaskRule::EnableTask));
        target->addItem(QStringLiteral("Sheduler Task Disable"), int(TaskRule::DisableTask));
        selectData(target, rule->target());
        m_table->setCellWidget(row, ColTarget, target);

        auto *action = new QComboBox;
        fillActions(action, rule);
        selectData(action, rule->action().id);
        m_table->setCellWidget(row, ColAction, action);
        connect(action, qOverload<int>(&QComboBox::currentIndexChanged), rule, [rule, action](int) {
            rule->setAction(TaskAction{action->currentData().toInt(), action->currentText()});
        });
        // The order counts: the rule gets its new target first, so that fillActions reads the
        // action list from the updated rule, and the old entries must be cleared before that.
        connect(target, qOverload<int>(&QComboBox::currentIndexChanged), rule, [rule, target, action](int) {
            rule->setTarget(target->currentData().toInt());
            action->clear();
            fillActions(action, rule);
            selectData(action, rule->action().id);
        });

        auto *end = new QComboBox;
        end->addItem(QStringLiteral("Nothing"), int(TaskRule::EndNothing));
        end->addItem(QStringLiteral("Repeat"), int(TaskRule::EndRepeat));
        end->addItem(QStringLiteral("Stop"), int(TaskRule::EndStop));
        selectData(end, rule->endMode());
        m_table->setCellWidget(row, ColEnd, end);
        connect(end, qOverload<int>(&QComboBox::currentIndexChanged), rule,
                [rule, end](int) { rule->setEndMode(end->currentData().toInt()); });
    }
    // Done last, when the cells hold the contents that the widths are measured from.
    m_table->resizeColumnsToContents();
}
