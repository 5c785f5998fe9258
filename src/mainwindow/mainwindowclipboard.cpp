// Slices and masks on the system clipboard.
#include "mainwindow/mainwindow.h"
#include "mainwindow/sliceclipboard.h"

#include "project/explorer/projectexplorer.h"

#include "core/datastream.h"
#include "core/msglog.h"
#include "core/streamcount.h"
#include "geometry/area.h"
#include "geometry/vectormask.h"
#include "project/project.h"
#include "project/projectfile.h"
#include "render/canvas/canvas.h"
#include "core/workcontext.h"

#include <QApplication>
#include <QClipboard>
#include <QHash>
#include <QMimeData>
#include <QPair>
#include <QSet>
#include <QSignalBlocker>

#include <memory>

using namespace kovra;

namespace {

// A record takes at least its type, its element header block and a child count.
constexpr qint64 kMinElementRecord = 2 + 4 + 4;
// A mask takes at least its point count.
constexpr qint64 kMinMaskRecord = 4;
// Groups nest far less deeply than this in any real project.
constexpr int kMaxNesting = 64;

// Reads one record and, by recursion, all its children from the stream, building each element only
// to let it go again when the call returns. It must consume the fields in the order
// copyToClipboard writes them: type, element data, child count, children. On failure the reason
// goes into why and the callers stop at once.
bool readElementRecordAway(WorkContext *scratch, QDataStream &in, int version, int depth, QString *why)
{
    // Top-level records start at depth 0, so depth 64 still passes and 65 is refused. The limit
    // bounds the recursion, whose depth is otherwise set by the input.
    if (depth > kMaxNesting) {
        *why = QStringLiteral("groups nest deeper than %1").arg(kMaxNesting);
        return false;
    }
    quint16 type = 0;
    in >> type;
    if (in.status() != QDataStream::Ok) {
        *why = QStringLiteral("a record ends early");
        return false;
    }
    std::unique_ptr<Element> e(Project::createElement(scratch, type, in, version));
    if (!e) {
        *why = QStringLiteral("object type %1 is not one the editor builds").arg(type);
        return false;
    }
    qint32 children = 0;
    in >> children;
    // QDataStream keeps its first error, so this test also catches an element whose data ended
    // early. The sign is tested before the cast, because -1 would turn into 4294967295. The count
    // is checked before the loop relies on it.
    if (in.status() != QDataStream::Ok || children < 0 || !countFits(in, quint32(children), kMinElementRecord)) {
        *why = QStringLiteral("a child count does not fit the bytes left");
        return false;
    }
    for (qint32 i = 0; i < children; ++i)
        if (!readElementRecordAway(scratch, in, version, depth + 1, why))
            return false;
    return true;
}

// Reads the version and record count that open both payload kinds. A count of zero is refused, so
// a payload that passes holds at least one record.
bool readHead(QDataStream &in, qint32 *version, qint32 *count, qint64 minRecord, QString *why)
{
    in >> *version >> *count;
    if (in.status() != QDataStream::Ok || *count < 1 || !countFits(in, quint32(*count), minRecord)) {
        *why = QStringLiteral("the record count does not fit the bytes left");
        return false;
    }
    return true;
}

} // namespace

namespace kovra {

// A dry run over the whole payload, so that pasteFromClipboard can refuse it before the project
// changes. The caller may pass null for why; after a successful check the string is empty.
bool checkSlicePayload(const QByteArray &payload, QString *why)
{
    QString reason;
    // The trial elements are built against this separate context, not the window's own. It has to
    // outlive them, which holds because each one dies inside readElementRecordAway.
    std::unique_ptr<WorkContext> scratch = projectfile::scratchContext();
    QDataStream in(payload);
    pinStreamVersion(in);
    qint32 version = 0, count = 0;
    bool read = readHead(in, &version, &count, kMinElementRecord, &reason);
    for (qint32 i = 0; read && i < count; ++i)
        read = readElementRecordAway(scratch.get(), in, version, 0, &reason);
    if (read && in.status() != QDataStream::Ok) {
        reason = QStringLiteral("the stream is damaged");
        read = false;
    }
    if (why)
        *why = reason;
    return read;
}

// The counterpart of checkSlicePayload for masks, which are flat records without type or children.
// The first damaged record ends the loop and is named counting from 1.
bool checkMaskPayload(const QByteArray &payload, QString *why)
{
    QString reason;
    std::unique_ptr<WorkContext> scratch = projectfile::scratchContext();
    // VectorMask needs an area to belong to, so a throwaway one stands in. Declared after the
    // scratch context, it is destroyed before it.
    Area owner(scratch.get(), 4);
    QDataStream in(payload);
    pinStreamVersion(in);
    qint32 version = 0, count = 0;
    bool read = readHead(in, &version, &count, kMinMaskRecord, &reason);
    for (qint32 i = 0; read && i < count; ++i) {
        VectorMask mask(&owner, VectorMask::OutputMap);
        mask.restore(in, version);
        if (in.status() != QDataStream::Ok) {
            reason = QStringLiteral("mask record %1 is damaged").arg(i + 1);
            read = false;
        }
    }
    if (why)
        *why = reason;
    return read;
}

} // namespace kovra

// The edit mode picks the payload: masks when it is nonzero, elements with their children when it
// is 0. Both start with version and count. With nothing to copy it returns early and the clipboard
// keeps its old content.
void MainWindow::copyToClipboard()
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    pinStreamVersion(out);
    QString mime;
    if (m_project->editMode() != 0) {
        const bool input = m_project->inputMode();
        // Keyed by (element id, mask index): a packed int would overflow.
        QHash<QPair<int, int>, QSet<int>> selected;
        for (const CanvasPointInfo &p : m_canvas->selectedPoints())
            if (p.primitive && p.primitive->isKind(KindSlice) && p.kind == ControlPoint::ContourPoint)
                selected[qMakePair(p.primitive->id(), p.contour)].insert(p.index);
        QList<VectorMask *> copied;
        for (MapPrimitive *slice : m_project->areas(false)) {
            auto *area = dynamic_cast<Area *>(slice);
            if (!area)
                continue;
            const QList<VectorMask *> &masks = input ? area->inputVectorMasks() : area->outputVectorMasks();
            for (int i = 0; i < masks.size(); ++i) {
                const QSet<int> points = selected.value(qMakePair(area->id(), i));
                // Only fully selected masks are copied: with 3 of 4 points selected the mask is
                // left out. The empty test is needed because 0 selected of 0 points would
                // otherwise count as a match.
                if (!masks[i]->points.isEmpty() && points.size() == masks[i]->points.size())
                    copied << masks[i];
            }
        }
        if (copied.isEmpty())
            return;
        out << qint32(Project::kNewProjectVersion) << qint32(copied.size());
        for (const VectorMask *m : qAsConst(copied))
            m->save(out);
        mime = QString::fromLatin1(kMaskMimeType);
    } else {
        QList<Element *> elements;
        for (Element *e : m_project->orderedElements(false))
            if (e->isSelected() || e == m_project->currentElement())
                elements << e;
        if (elements.isEmpty())
            return;
        out << qint32(Project::kNewProjectVersion) << qint32(elements.size());
        // A std::function, because the lambda has to call itself for the children. The field order
        // is a format shared with readElementRecordAway and pasteElement; change all three
        // together.
        std::function<void(const Element *)> write = [&](const Element *e) {
            out << quint16(e->objectType());
            e->save(out);
            const QList<Element *> children = e->childElements();
            out << qint32(children.size());
            for (const Element *child : children)
                write(child);
        };
        for (const Element *e : qAsConst(elements))
            write(e);
        mime = QString::fromLatin1(kSliceMimeType);
    }
    auto *data = new QMimeData;
    data->setData(mime, bytes);
    // The clipboard takes ownership of data, so it is not deleted here.
    QApplication::clipboard()->setMimeData(data);
}

// Slices win when the clipboard offers both formats. Masks are pasted only while a slice is the
// current element.
void MainWindow::pasteFromClipboard()
{
    const QMimeData *data = QApplication::clipboard()->mimeData();
    if (!data)
        return;
    Element *current = m_project->currentElement();
    const QString sliceType = QString::fromLatin1(kSliceMimeType);
    const QString maskType = QString::fromLatin1(kMaskMimeType);
    if (data->hasFormat(sliceType)) {
        // Outside input: nothing is added unless all of it reads.
        const QByteArray payload = data->data(sliceType);
        QString why;
        if (!checkSlicePayload(payload, &why)) {
            kWarn() << "The clipboard's slices are not pasted:" << why;
            return;
        }
        QDataStream in(payload);
        pinStreamVersion(in);
        qint32 version = 0, count = 0;
        in >> version >> count;
        // Pasted elements become siblings of the current one, under the same parent. Without a
        // current element or a parent they go to the top level.
        Element *parent = current ? m_project->element(current->parentId()) : nullptr;
        Element *first = nullptr;
        {
            // Keeps the project silent while elements are added one by one. The scope must close
            // before the signals below are emitted, or they would be swallowed too.
            const QSignalBlocker block(m_project);
            for (qint32 i = 0; i < count; ++i) {
                Element *e = pasteElement(in, parent, version);
                if (!first)
                    first = e;
            }
        }
        if (first)
            m_project->setCurrentElementById(first->id());
        emit m_project->projectChanged();
        emit m_project->currentPrimitiveChanged();
        // The explorer makes the rows of the new elements on the change first.
        if (first && m_projectExplorer) {
            // The queued call carries the id, not the pointer, so it stays valid to run even if
            // the element is deleted before the event loop gets to it.
            const int id = first->id();
            QMetaObject::invokeMethod(
                m_projectExplorer, [explorer = m_projectExplorer, id] { explorer->selectElement(id); },
                Qt::QueuedConnection);
        }
        return;
    }
    if (data->hasFormat(maskType) && current && current->isKind(KindSlice))
        pasteMasks(data->data(maskType));
}

// Restores one record into the project and then its children beneath it, returning null when the
// record gives no primitive. The caller reads the head first and passes its version on.
Element *MainWindow::pasteElement(QDataStream &in, Element *parent, int version)
{
    quint16 type = 0;
    in >> type;
    Element *e = m_project->restorePrimitiveByObjectType(type, in, version);
    // The payload was checked whole; a record that reads differently now ends the paste.
    auto *primitive = dynamic_cast<MapPrimitive *>(e);
    if (!primitive) {
        delete e;
        // The bad status stops the child loops of the calls above, which test it before each
        // round.
        in.setStatus(QDataStream::ReadCorruptData);
        return nullptr;
    }
    // The new id must be set before the parent's list and the project take the element in, or both
    // would hold the original's id.
    primitive->renewId();
    primitive->setName(primitive->name() + QStringLiteral(" copy"));
    // Child ids that came with the record would name the originals. The list starts empty and each
    // recursive call below appends its child's new id.
    primitive->children().clear();
    if (parent) {
        parent->children().append(primitive->id());
        primitive->setParentId(parent->id());
    } else {
        primitive->setParentId(-1);
    }
    m_project->addPrimitive(primitive);
    qint32 children = 0;
    in >> children;
    for (qint32 i = 0; i < children && in.status() == QDataStream::Ok; ++i)
        pasteElement(in, primitive, version);
    return primitive;
}

// Adds the masks to the current slice, shifted so that they don't lie exactly on their originals.
// The payload is checked in full before the first mask is appended.
void MainWindow::pasteMasks(const QByteArray &payload)
{
    auto *area = dynamic_cast<Area *>(m_project->currentElement());
    if (!area)
        return;
    QString why;
    if (!checkMaskPayload(payload, &why)) {
        kWarn() << "The clipboard's masks are not pasted:" << why;
        return;
    }
    QDataStream in(payload);
    pinStreamVersion(in);
    qint32 version = 0, count = 0;
    in >> version >> count;
    const bool input = m_project->inputMode();
    // 50 screen pixels on the canvas, whatever the zoom.
    const QPointF offset(50.0 / m_canvas->xScale(), 50.0 / m_canvas->yScale());
    // Absolute points take the offset directly. Others are converted with toArea, shifted there
    // and converted back, since the offset is not in their own units.
    const auto shifted = [&](QPointF p, bool absolute) {
        return absolute ? p + offset : area->fromArea(area->toArea(p, input) + offset, input);
    };
    QList<VectorMask *> &masks = input ? area->inputVectorMasks() : area->outputVectorMasks();
    for (qint32 i = 0; i < count; ++i) {
        // The map follows the current mode, not the mask's origin: a mask copied in input mode and
        // pasted in output mode becomes an output mask.
        auto *mask = new VectorMask(area, input ? VectorMask::InputMap : VectorMask::OutputMap);
        mask->restore(in, version);
        const bool absolute = mask->isAbsolute();
        for (int k = 0; k < mask->points.size(); ++k) {
            FigurePoint p = mask->points.at(k);
            p.setPosition(shifted(p.position(), absolute));
            // The handles get the same shift as the point; moving the position alone would bend
            // the curve.
            p.setInHandle(shifted(p.inHandle(), absolute));
            p.setOutHandle(shifted(p.outHandle(), absolute));
            mask->setPointPosition(k, p);
        }
        masks.append(mask);
    }
    m_canvas->refresh();
    m_context->toolsFocusChanged();
    area->invalidateGeometry();
}
