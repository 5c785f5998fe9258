// History points: the project's side of undo and redo.

#include <QMutexLocker>
#include <QSignalBlocker>

#include "core/datastream.h"
#include "core/msglog.h"
#include "geometry/element.h"
#include "project/historystack.h"
#include "project/project.h"
#include "project/projectsources.h"

// The stream version is pinned here and in restoreState alike; the bytes would not read back if
// the two differed.
QByteArray Project::historyState()
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    kovra::pinStreamVersion(out);
    save(out, true);
    return bytes;
}

void Project::restartHistory()
{
    m_history->restartWith(historyState());
}

void Project::addHistoryStateDemand() { addHistoryState(); }

void Project::setEditInProgress(bool on)
{
    // Only the change from on to off counts, so repeated calls with the same value do nothing
    // more.
    const bool ended = m_editInProgress && !on;
    m_editInProgress = on;
    if (ended && m_pointDeferredByEdit) {
        // However many points were deferred, one demand follows. Both flags are already cleared by
        // then, so a point taken in answer to it is not deferred again.
        m_pointDeferredByEdit = false;
        HistoryStack::demandState();
    }
}

// Points are dropped during a load or suspension, deferred during an edit, and not taken for a
// project without elements.
void Project::addHistoryState()
{
    if (!m_loading && !m_historySuspended) {
        if (m_editInProgress)
            m_pointDeferredByEdit = true;
        else if (!m_elements.isEmpty())
            m_history->addState(historyState());
    }
    // Runs even when no point was taken.
    if (ProjectSources *sources = kovra::projectSources(m_workContext))
        sources->clearOldGhosts();
}

// Points stored at once and those the history's timer stores later both
// arrive here.
void Project::onHistoryPointStored()
{
    // The base point of a load or a new project is not an edit.
    if (m_loading)
        return;
    m_saved = false;
    if (autosaveAllowed())
        writeAutosave();
}

void Project::undo() { stepHistory(false); }
void Project::redo() { stepHistory(true); }

void Project::stepHistory(bool forward)
{
    // A step in the middle of an edit would remove the elements being edited.
    if (!m_currentElement || m_editInProgress)
        return;
    kMsg() << (forward ? "Redo ..." : "Undo ...");
    // Redo at the newest point gives an empty state and ends here, while undo at the oldest point
    // gives that point again and restores it.
    const QByteArray state = forward ? m_history->redo() : m_history->undo();
    if (state.isEmpty())
        return;
    if (restoreState(state, KeepIdAndOptions | NoSources | NoProperties | HistoryRestore))
        emit historyRestored();
}

bool Project::restoreState(const QByteArray &body, int flags)
{
    // Checked whole first: a body that would not read leaves the project as
    // it is (bodies also come from the network).
    const int bodyFlags = flags & (KeepIdAndOptions | NoSources | NoProperties);
    QString why;
    if (!checkBody(body, kNewProjectVersion, bodyFlags, &why)) {
        kWarn() << "Project::restoreState - the state is refused:" << why;
        return false;
    }
    // clear() removes the elements, so the selection is carried over by name rather than by
    // pointer.
    const QString currentName = m_currentElement ? m_currentElement.load()->name() : QString();
    m_loading = true;

    // Sources the removed elements held stay alive for the restored ones.
    ProjectSources *factory = kovra::projectSources(m_workContext);
    // The former setting is put back after clear(), so a caller that already keeps ghosts goes on
    // doing so.
    const bool keptGhosts = factory && factory->keepGhosts();
    if (factory)
        factory->setKeepGhosts(true);
    clear();
    if (factory)
        factory->setKeepGhosts(keptGhosts);

    QDataStream in(body);
    kovra::pinStreamVersion(in);
    if (!restore(in, kNewProjectVersion, bodyFlags))
        kWarn() << "Project::restoreState - the state did not read as it was checked";

    {
        // The project's own signals are silenced while the selection is repaired. At the end of
        // the block the mutex is freed first, then signals work again, and only then is
        // projectChanged emitted.
        const QSignalBlocker blocker(this);
        QMutexLocker lock(renderMutex());
        Element *chosen = findElementByName(currentName);
        // When no element has the old name, the first in the order is chosen; an empty project
        // gets null.
        if (!chosen && !m_order.isEmpty())
            chosen = m_order.first();
        if (!m_currentElement || m_currentElement != chosen) {
            m_currentElement = chosen;
            updateSelectionFlags();
        }
    }
    emit projectChanged();
    for (Element *e : qAsConst(m_elements))
        e->refresh();
    m_loading = false;
    // A received state without elements gets a first slice, added under m_loading so that it makes
    // no history point. Any other empty result becomes a new project.
    if (m_elements.isEmpty() && (flags & ReceivedRestore)) {
        m_loading = true;
        addFirstSlice();
        m_loading = false;
        emit projectChanged();
    } else if (m_elements.isEmpty()) {
        newProject();
    }
    // Undo and redo skip these signals; stepHistory emits historyRestored instead.
    if (!(flags & HistoryRestore)) {
        emit newProjectLoaded();
        emit volumeChanged();
        emit globalFaderChanged();
        emit audioMuteChanged();
    }
    return true;
}
