/*
 * Keeps the state common to the objects of the element tree and moves it to and from project
 * streams. Links are stored as ids: m_children and m_parentId hold numbers that lookup() resolves
 * through the WorkContext, so a link that no longer resolves is skipped. save() writes a 32-byte
 * header block, the name and the child ids, and restore() reads them back in that order. Identity
 * and links are taken from the stream while constructing; a later restore changes just the flags
 * and the order key. The invalidate methods mark a subtree dirty and do no rebuilding themselves.
 */
#include "geometry/element.h"

#include <QSet>
#include <QtEndian>
#include <algorithm>

#include "core/msglog.h"
#include "core/streamcount.h"
#include "core/workcontext.h"

namespace {

// Writes sizeof(T) bytes with no bounds check, so the array must already reach offset + sizeof(T);
// toBytes() allocates its full 32 bytes first.
template <typename T>
void putLE(QByteArray &bytes, int offset, T value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

template <typename T>
void getLE(const QByteArray &bytes, int offset, T &value)
{
    // A field that would run past the end is left untouched, which lets fromBytes() accept a short
    // block: with 20 bytes, orderKey at offset 16 is read while kindFlags at offset 20 keeps its
    // value.
    if (offset + int(sizeof(T)) <= bytes.size())
        value = qFromLittleEndian<T>(bytes.constData() + offset);
}

} // namespace

QByteArray ElementDataHeader::toBytes() const
{
    QByteArray b(kSize, '\0');
    putLE<qint32>(b, 0, size);
    putLE<qint32>(b, 4, id);
    b[8] = char(locked);
    b[9] = char(removable);
    b[10] = char(editableInInput);
    b[11] = char(editableInOutput);
    b[12] = char(collapsed);
    b[13] = char(hideInEditor);
    b[14] = char(hideInRender);
    b[15] = 0;
    putLE<qint32>(b, 16, orderKey);
    putLE<quint32>(b, 20, kindFlags);
    putLE<quint32>(b, 24, objectType);
    putLE<qint32>(b, 28, parentId);
    return b;
}

void ElementDataHeader::fromBytes(const QByteArray &b)
{
    getLE(b, 0, size);
    getLE(b, 4, id);
    quint8 *flags[] = {&locked, &removable, &editableInInput, &editableInOutput,
                       &collapsed, &hideInEditor, &hideInRender, &reserved};
    for (int i = 0; i < 8; ++i)
        getLE(b, 8 + i, *flags[i]);
    getLE(b, 16, orderKey);
    getLE(b, 20, kindFlags);
    getLE(b, 24, objectType);
    getLE(b, 28, parentId);
}

void writeRawBlock(QDataStream &stream, const QByteArray &bytes)
{
    stream.writeBytes(bytes.constData(), uint(bytes.size()));
}

// The whole block is consumed whatever its length, so after a mismatch the stream still stands at
// the field that follows the block.
bool readRawBlock(QDataStream &stream, QByteArray &bytes, int expected, const char *warning)
{
    bytes.clear();
    if (stream.status() != QDataStream::Ok)
        return false;
    char *data = nullptr;
    uint len = 0;
    // readBytes bounds the allocation by what the device really delivers.
    stream.readBytes(data, len);
    if (stream.status() != QDataStream::Ok) {
        // readBytes allocates the buffer with new[] and hands it over, so both the failing and the
        // normal path must release it with delete[].
        delete[] data;
        return false;
    }
    bytes = QByteArray(data, int(len));
    delete[] data;
    if (int(len) != expected)
        kWarn() << warning;
    return true;
}

namespace {
// The context's change notices carry element lists, queued across threads and
// watched by spies: the type is known from the start, before any element.
const int kChangeListType = qRegisterMetaType<QVector<Element *>>("QVector<Element*>");
} // namespace

Element::Element(WorkContext *context)
    : m_workContext(context)
{
    // Without a context the id is 0, and so is the order key. With one, the key follows the id, so
    // id 7 sorts at 70 and newer elements come after older ones.
    m_id = context ? context->nextElementId() : 0;
    m_orderKey = m_id * 10;
}

Element::Element(const Element &other)
    : QObject(nullptr)
    , m_locked(other.m_locked)
    , m_removable(other.m_removable)
    , m_editableInInput(other.m_editableInInput)
    , m_editableInOutput(other.m_editableInOutput)
    , m_hideInEditor(other.m_hideInEditor)
    , m_hideInRender(other.m_hideInRender)
    , m_selected(other.m_selected)
    , m_name(other.m_name)
    , m_workContext(other.m_workContext)
    , m_kindFlags(other.m_kindFlags)
    , m_objectType(other.m_objectType)
    , m_children(other.m_children)
    , m_parentId(other.m_parentId)
{
    m_id = m_workContext ? m_workContext->nextElementId() : 0;
    // One more than the original's key puts the copy right behind it: after renumberChildren() an
    // original at 100 gives a copy at 101, ahead of the next sibling at 200.
    m_orderKey = other.m_orderKey + 1;
}

Element::Element(WorkContext *context, QDataStream &stream, int version)
    : m_workContext(context)
{
    // From kVersionElementHeader (0x20200) on, the record carries the identity. Below 0x20003 an
    // id is drawn from the context. For the versions between, such as 0x20100, nothing is read
    // here and the id stays 0. The virtual restore() called from this constructor is Element's
    // own, since the derived part does not exist yet.
    if (version > 0x201FF) {
        restore(stream, version, true);
    } else if (version < kVersionOldSliceHeader) {
        m_id = context ? context->nextElementId() : 0;
        m_orderKey = m_id * 10;
    }
}

Element::~Element()
{
    // Children outlive their parent as roots: the ones that still resolve lose their parent id
    // before the signal goes out. By the time deleting() is emitted the derived destructors have
    // run, so a receiver may use the sender as a plain Element at most.
    for (int childId : qAsConst(m_children))
        if (Element *child = lookup(childId))
            child->m_parentId = -1;
    emit deleting();
}

Element *Element::lookup(int id) const
{
    return m_workContext ? m_workContext->elementById(id) : nullptr;
}

// Changes the id alone. Parent and child lists that name the old id are not touched and are the
// caller's to update.
void Element::renewId()
{
    m_id = m_workContext ? m_workContext->nextElementId() : 0;
}

void Element::adoptWorkContext(WorkContext *context)
{
    m_workContext = context;
    if (context)
        context->raiseElementCounter(m_id);
}

void Element::adoptId(int id)
{
    m_id = id;
    if (m_workContext)
        m_workContext->raiseElementCounter(id);
}

void Element::setName(const QString &text)
{
    // A blank text is refused and the old name stays; otherwise the trimmed form is stored, so "
    // Front " becomes "Front".
    const QString trimmed = text.trimmed();
    if (text == m_name || trimmed.isEmpty())
        return;
    m_name = trimmed;
    emit objectNameChanged();
}

QList<Element *> Element::childElements() const
{
    QList<Element *> out;
    for (int childId : m_children)
        if (childId != m_id)
            if (Element *child = lookup(childId))
                out.append(child);
    return out;
}

QList<Element *> Element::sortedChildren() const
{
    QList<Element *> list = childElements();
    // Equal keys come out in reverse order of their place in the list.
    std::reverse(list.begin(), list.end());
    // The stable sort keeps the reversed order among equal keys: children A, B, C with keys 100,
    // 100, 50 come out as C, B, A.
    std::stable_sort(list.begin(), list.end(),
                     [](const Element *a, const Element *b) { return a->m_orderKey < b->m_orderKey; });
    return list;
}

// Spreads the keys to 100, 200, 300 in the present sorted order, which leaves gaps for copies and
// later insertions.
void Element::renumberChildren()
{
    const QList<Element *> sorted = sortedChildren();
    for (int i = 0; i < sorted.size(); ++i)
        sorted[i]->m_orderKey = (i + 1) * 100;
}

namespace {

// Walks the subtree below `root` once per element, whatever links a broken
// file put there.
template <typename F>
void forSubtree(Element *root, F &&visit)
{
    QSet<Element *> seen;
    QList<Element *> stack{root};
    while (!stack.isEmpty()) {
        Element *e = stack.takeLast();
        // An element reachable by two paths, or through a loop, is dropped here the second time,
        // which is what ends the walk.
        if (seen.contains(e))
            continue;
        seen.insert(e);
        visit(e);
        const QList<Element *> kids = e->childElements();
        // Children are pushed last to first because the stack is popped from its end; the visit
        // therefore runs parent first, then the children in list order.
        for (int i = kids.size() - 1; i >= 0; --i)
            stack.append(kids[i]);
    }
}

} // namespace

void Element::setLockedRecursive(bool on)
{
    forSubtree(this, [on](Element *e) { e->setLocked(on); });
}

ElementDataHeader Element::header() const
{
    ElementDataHeader h;
    h.id = m_id;
    h.locked = m_locked;
    h.removable = m_removable;
    h.editableInInput = m_editableInInput;
    h.editableInOutput = m_editableInOutput;
    h.collapsed = m_collapsed;
    h.hideInEditor = m_hideInEditor;
    h.hideInRender = m_hideInRender;
    h.orderKey = m_orderKey;
    h.kindFlags = m_kindFlags;
    h.objectType = m_objectType;
    h.parentId = m_parentId;
    return h;
}

void Element::setLocked(bool on) { m_locked = on; }
bool Element::isDrawable() const { return true; }
bool Element::matchesCurrentSource() const { return true; }
bool Element::isGeometryValid() const { return true; }
const QIcon &Element::icon() const { return m_icon; }

void Element::setIcon(const QIcon &icon)
{
    m_icon = icon;
    m_iconValid = true;
}

bool Element::isIconValid() const { return m_iconValid; }
void Element::setIconValid(bool valid) { m_iconValid = valid; }

void Element::invalidateGeometry()
{
    m_geometryDirty = true;
    // A looped tree from a broken file must not recurse for ever.
    if (m_walking || m_children.isEmpty())
        return;
    m_walking = true;
    for (Element *child : childElements())
        child->invalidateGeometry();
    m_walking = false;
}

// Shares m_walking with invalidateGeometry(). An element met again while its own walk is running
// marks itself dirty and goes no deeper.
void Element::invalidateMesh()
{
    m_meshDirty = true;
    if (m_walking || m_children.isEmpty())
        return;
    m_walking = true;
    for (Element *child : childElements())
        child->invalidateMesh();
    m_walking = false;
}

QList<Parameter *> *Element::parameters() { return nullptr; }
void Element::refresh() {}

void Element::save(QDataStream &stream) const
{
    writeRawBlock(stream, header().toBytes());
    stream << m_name << m_children;
}

// Leaves id, parent, kind bits and object type alone, so it also suits an element that is already
// linked into the tree. Both dirty flags are raised so that geometry and mesh are built again.
void Element::applyHeaderFlags(const ElementDataHeader &h)
{
    m_locked = h.locked;
    m_removable = h.removable;
    m_editableInInput = h.editableInInput;
    m_editableInOutput = h.editableInOutput;
    m_collapsed = h.collapsed;
    m_hideInEditor = h.hideInEditor;
    m_hideInRender = h.hideInRender;
    m_orderKey = h.orderKey;
    m_geometryDirty = true;
    m_meshDirty = true;
}

namespace {

// A child list as a file gives it: the element itself, repeats and the
// parent are refused, so the tree cannot loop through one element.
QList<int> sanitizedChildren(const QList<int> &ids, int self, int parent)
{
    // The first mention of an id wins and the order is kept: for element 5 with parent 2, the list
    // 7, 5, 7, 2, 9 becomes 7, 9.
    QList<int> out;
    for (int id : ids) {
        if (id == self || id == parent || out.contains(id)) {
            kWarn() << "Element" << self << "refuses child id" << id;
            continue;
        }
        out.append(id);
    }
    return out;
}

} // namespace

void Element::restore(QDataStream &stream, int version, bool constructing)
{
    Q_UNUSED(version);
    QByteArray raw;
    if (!readRawBlock(stream, raw, ElementDataHeader::kSize,
                      "ElementDataHeader::ElementDataHeader - len != sizeof(ElementDataHeader)"))
        return;
    // Starting from the present header means that fields missing from a short block keep the
    // element's current values instead of falling to zero.
    ElementDataHeader h = header();
    h.fromBytes(raw);
    QString name;
    QList<int> children;
    stream >> name;
    quint32 count = 0;
    stream >> count;
    // Each id takes four bytes: a forged count cannot make us loop or allocate.
    if (kovra::countFits(stream, count, 4)) {
        children.reserve(int(count));
        for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
            qint32 id = 0;
            stream >> id;
            children.append(id);
        }
    }
    if (stream.status() != QDataStream::Ok)
        children.clear();
    // Name and children have been read in either case, to keep the stream in step, but an existing
    // element discards them. The id and parent must be set before the child list is filtered,
    // because the filter compares against both. A record that names itself as parent becomes a
    // root.
    if (constructing) {
        adoptId(h.id);
        m_parentId = h.parentId == h.id ? -1 : h.parentId;
        m_kindFlags = h.kindFlags;
        m_objectType = h.objectType;
        m_name = name;
        m_children = sanitizedChildren(children, m_id, m_parentId);
    }
    applyHeaderFlags(h);
}
