#pragma once
#include <QUuid>

#include "params/widgets/popupbuttonwidget.h"

class LineEditWidget;
class WorkContext;

// One entry of the snapshot list, with its remove button when it may go.
class SnapshotUIItem : public ButtonWidget
{
    Q_OBJECT
public:
    SnapshotUIItem(const QString &caption, const QUuid &snapshotId, bool removable, QWidget *parent);

    QUuid uuid;
    ButtonWidget *removeButton = nullptr;
};

// Picks the current snapshot and makes new ones; while the network runs it
// lists the slaves instead.
class SnapshotSelector : public PopupButtonWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 180;

    SnapshotSelector(WorkContext *context, QWidget *parent);

    LineEditWidget *nameEditor() const { return m_nameEditor; }
    ButtonWidget *plusButton() const { return m_plus; }
    SnapshotUIItem *selectedItem() const { return m_selected; }
    QList<SnapshotUIItem *> items() const;

public slots:
    void fetchSnapshots();
    void addSnapshot();
    void addSnapshot2();
    void snapshotChanged();
    void networkChanged();

private:
    bool networkOn() const;

    WorkContext *m_context;
    LineEditWidget *m_nameEditor = nullptr;
    ButtonWidget *m_plus = nullptr;
    SnapshotUIItem *m_selected = nullptr;
};
