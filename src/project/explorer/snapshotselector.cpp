/*
 * Fills a drop-down with the project's snapshots and turns clicks on it into select, create and
 * delete calls on the project. The project owns the data: the list is thrown away and rebuilt from
 * it whenever the project reports a snapshot change or the network state changes. Creation takes
 * two steps, a plus click that opens a name editor and the end of typing that makes the snapshot.
 * The network state decides which snapshots are listed and whether new ones can be made.
 */
#include "project/explorer/snapshotselector.h"

#include "app/style/iconstylizer.h"
#include "core/networknode.h"
#include "params/widgets/editors.h"
#include "project/project.h"
#include "core/workcontext.h"

using namespace kovra;

namespace {

// Suggested names go on counting for the whole run.
int g_nameCounter = 1;

} // namespace

// The remove button is a child of the row and stays null when the row may not be removed, so users
// of the row must test it first.
SnapshotUIItem::SnapshotUIItem(const QString &caption, const QUuid &snapshotId, bool removable, QWidget *parent)
    : ButtonWidget(caption, parent), uuid(snapshotId)
{
    setFixedSize(180, 32);
    if (removable) {
        removeButton = new ButtonWidget(QString(), this, IconStylizer::icon(QStringLiteral(":/img/images/x.png"), 3));
        removeButton->setFixedSize(24, 24);
        // Needs the fixed size set above, since width() is read here: x is 180 - 24 = 156, and y
        // of 4 centres 24 pixels in a height of 32.
        removeButton->move(width() - 24, 4);
    }
}

SnapshotSelector::SnapshotSelector(WorkContext *context, QWidget *parent)
    : PopupButtonWidget(context->project()->currentSnapshotName(), QList<QWidget *>(), 1, parent)
    , m_context(context)
{
    setFixedWidth(kWidth);
    m_nameEditor = new LineEditWidget(QString(), this);
    m_nameEditor->setFixedSize(kWidth - 22, 24);
    m_nameEditor->move(5, 11);
    m_nameEditor->setFocusPolicy(Qt::StrongFocus);
    m_nameEditor->hide();
    m_plus = new ButtonWidget(QString(), this, IconStylizer::icon(QStringLiteral(":/img/images/smallPlus.png"), 1));
    m_plus->setFixedSize(24, 24);
    m_plus->move(kWidth - 24, 0);
    setText(context->project()->currentSnapshotName());

    connect(context->project(), &Project::snapshotChanged, this, &SnapshotSelector::fetchSnapshots);
    // Queued, so the slot runs from the event loop after the emitting code has returned.
    if (NetworkNode *network = NetworkNode::instance())
        connect(network, &NetworkNode::networkChanged, this, &SnapshotSelector::networkChanged, Qt::QueuedConnection);
    connect(m_plus, &ButtonWidget::clicked, this, &SnapshotSelector::addSnapshot);
    // Reads m_selected at click time, so it follows every rebuild of the list.
    connect(this, &ButtonWidget::clicked, this, [this] {
        if (m_selected)
            m_selected->setFocus();
    });
    connect(m_nameEditor, &QLineEdit::editingFinished, this, &SnapshotSelector::addSnapshot2);
    fetchSnapshots();
}

// True only when a node exists, so a caller that got true may use the instance without a null
// check, as networkChanged does.
bool SnapshotSelector::networkOn() const
{
    NetworkNode *net = NetworkNode::instance();
    return net && net->isEnabled();
}

QList<SnapshotUIItem *> SnapshotSelector::items() const
{
    QList<SnapshotUIItem *> out;
    for (QWidget *w : popupWidgets)
        if (auto *item = qobject_cast<SnapshotUIItem *>(w))
            out << item;
    return out;
}

// Builds fresh rows in the order of the map's integer keys. m_selected is reset first because it
// points into the old list.
void SnapshotSelector::fetchSnapshots()
{
    Project *project = m_context->project();
    const QMap<int, ProjectSnapshot> snapshots = project->snapshots();
    m_selected = nullptr;
    const bool network = networkOn();
    QList<QWidget *> list;
    for (const ProjectSnapshot &s : snapshots) {
        QString caption;
        bool removable = false;
        if (network) {
            // Local snapshots other than the base are not listed.
            if (s.owner.isNull() && !s.id.isNull())
                continue;
            // With the network on, the base (null id) appears as "Local" beside the snapshots that
            // have an owner. With it off, only ownerless ones appear, and all but the base can be
            // removed.
            caption = s.id.isNull() ? QStringLiteral("Local") : s.name;
        } else {
            if (!s.owner.isNull())
                continue;
            caption = s.name;
            removable = !s.id.isNull();
        }
        auto *item = new SnapshotUIItem(caption, s.id, removable, nullptr);
        connect(item, &ButtonWidget::clicked, this, &SnapshotSelector::snapshotChanged);
        if (item->removeButton) {
            // The id is copied for the lambda, which runs long after the loop's reference and the
            // local map are gone.
            const QUuid id = s.id;
            connect(item->removeButton, &ButtonWidget::clicked, this,
                    [this, id] { m_context->project()->deleteSnapshot(id); });
        }
        list << item;
        if (s.id == project->currentSnapshot())
            m_selected = item;
    }
    // The current snapshot may have been filtered out, for instance a local one when the network
    // comes on. The project then goes back to the base snapshot.
    if (!m_selected) {
        project->selectSnapshot(QUuid());
        m_selected = list.isEmpty() ? nullptr : static_cast<SnapshotUIItem *>(list.first());
    }
    popupWidgets = list;
    rebuildPopup();
    // Read only now, so that both texts show the result of a fallback made above.
    setText(project->currentSnapshotName());
    m_nameEditor->setText(project->currentSnapshotName());
}

// First step of creation: opens the editor with a free name. Nothing is added to the project until
// addSnapshot2 runs.
void SnapshotSelector::addSnapshot()
{
    if (networkOn())
        return;
    m_nameEditor->show();
    m_nameEditor->setFocus();
    Project *project = m_context->project();
    QString name = QStringLiteral("Snapshot %1").arg(g_nameCounter++);
    // With the counter at 1 and "Snapshot 1" taken, this offers "Snapshot 2" and leaves the
    // counter at 3, so an offered number is not offered again even if the user types another name.
    while (project->hasSnapshotNamed(name))
        name = QStringLiteral("Snapshot %1").arg(g_nameCounter++);
    m_nameEditor->setText(name);
}

void SnapshotSelector::addSnapshot2()
{
    // Both Return and loss of focus emit editingFinished, so it can arrive again after the editor
    // was hidden; such repeats must not create anything.
    if (!m_nameEditor->isVisible())
        return;
    Project *project = m_context->project();
    const QString name = m_nameEditor->text();
    m_nameEditor->hide();
    // A name already in use creates nothing; the editor just closes.
    if (!project->hasSnapshotNamed(name))
        project->createSnapshot(name, QUuid::createUuid(), QUuid());
}

void SnapshotSelector::snapshotChanged()
{
    // Depends on being called by a row's clicked signal: sender() is null on a plain call, and the
    // slot then does nothing.
    auto *item = qobject_cast<SnapshotUIItem *>(sender());
    if (!item)
        return;
    setText(item->text());
    m_context->project()->selectSnapshot(item->uuid);
}

void SnapshotSelector::networkChanged()
{
    NetworkNode *net = NetworkNode::instance();
    if (networkOn()) {
        // On a slave the whole selector is locked; only the master may choose.
        setEnabled(net->isMaster());
        m_nameEditor->setEnabled(false);
        m_plus->hide();
        setStatusTip(QStringLiteral("The selector of remote slaves in the network."));
    } else {
        setEnabled(true);
        m_nameEditor->setEnabled(true);
        m_plus->show();
        setStatusTip(QStringLiteral(
            "The selector of mapping configuration snapshots. Push 'plus' button to create new snapshot."));
    }
    // The filter and captions depend on the network state, so the rows must be rebuilt after each
    // change.
    fetchSnapshots();
}
