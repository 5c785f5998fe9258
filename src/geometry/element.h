#pragma once
#include <QDataStream>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

class MapPrimitive;
class Parameter;
class WorkContext;

// Kind bits of an element.
enum ElementKind : quint32 {
    KindPrimitive = 0x1,
    KindSlice = 0x2,
    KindSensor = 0x4,
    KindGroup = 0x10,
};

// Type codes of the concrete element classes, as saved in project files.
enum ElementObjectType : quint32 {
    ObjectTypeNone = 0,
    ObjectTypeArea = 1,
    ObjectTypeMatrixSensor = 2,
    ObjectTypeLineSensor = 3,
    ObjectTypeAutoMappingSensor = 4,
    ObjectTypeGroupPrimitives = 6,
    ObjectTypeKinectGroupPrimitives = 7,
    ObjectTypeKinectSlice = 8,
    ObjectTypeCustomVectorSensor = 9,
};

// The fixed head of every saved element record: 32 bytes, little-endian.
struct ElementDataHeader
{
    static constexpr int kSize = 32;
    qint32 size = kSize;
    qint32 id = 0;
    quint8 locked = 0;
    quint8 removable = 1;
    quint8 editableInInput = 1;
    quint8 editableInOutput = 1;
    quint8 collapsed = 0;
    quint8 hideInEditor = 0;
    quint8 hideInRender = 0;
    quint8 reserved = 0;
    qint32 orderKey = 0;
    quint32 kindFlags = 0;
    quint32 objectType = 0;
    qint32 parentId = -1;

    QByteArray toBytes() const;
    // Fields the bytes do not reach keep their values.
    void fromBytes(const QByteArray &bytes);
};

// Raw header blocks: a quint32 length in the stream's byte order, then the
// bytes. readRawBlock answers false when the stream failed; a length other
// than `expected` is logged with `warning` and reading goes on.
void writeRawBlock(QDataStream &stream, const QByteArray &bytes);
bool readRawBlock(QDataStream &stream, QByteArray &bytes, int expected, const char *warning);

// Project versions at which element records changed.
constexpr int kVersionTreeLinks = 0x20100;    // parent ids, children, masks
constexpr int kVersionElementHeader = 0x20200; // element header in the record
constexpr int kVersionOldSliceHeader = 0x20003;

// Base of every object of the project's element tree. Parent and children
// refer to each other by id and are resolved through the project's element
// table; the project owns every element.
class Element : public QObject
{
    Q_OBJECT
public:
    explicit Element(WorkContext *context);
    explicit Element(const Element &other);
    Element(WorkContext *context, QDataStream &stream, int version);
    ~Element() override;

    int id() const { return m_id; }
    // A fresh id from the directory: a copy must not share the original's.
    void renewId();
    int orderKey() const { return m_orderKey; }
    void setOrderKey(int key) { m_orderKey = key; }
    int parentId() const { return m_parentId; }
    void setParentId(int id) { m_parentId = id; }
    QList<int> &children() { return m_children; }
    const QList<int> &children() const { return m_children; }
    quint32 kindFlags() const { return m_kindFlags; }
    quint32 objectType() const { return m_objectType; }
    bool isKind(quint32 mask) const { return (m_kindFlags & mask) == mask; }
    WorkContext *workContext() const { return m_workContext; }

    QString name() const { return m_name; }
    void setName(const QString &text);

    // The element's own flag; primitives also ask their ancestors.
    virtual bool isLocked() const { return m_locked; }
    bool isRemovable() const { return m_removable; }
    void setRemovable(bool on) { m_removable = on; }
    bool isEditableInInput() const { return m_editableInInput; }
    void setEditableInInput(bool on) { m_editableInInput = on; }
    bool isEditableInOutput() const { return m_editableInOutput; }
    void setEditableInOutput(bool on) { m_editableInOutput = on; }
    bool isCollapsed() const { return m_collapsed; }
    void setCollapsed(bool on) { m_collapsed = on; }
    bool isHiddenInEditor() const { return m_hideInEditor; }
    void setHiddenInEditor(bool on) { m_hideInEditor = on; }
    bool isHiddenInRender() const { return m_hideInRender; }
    void setHiddenInRender(bool on) { m_hideInRender = on; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool on) { m_selected = on; }
    bool isGeometryDirty() const { return m_geometryDirty; }
    bool isMeshDirty() const { return m_meshDirty; }

    // Null when there is no parent or it is not a primitive (defined with
    // MapPrimitive).
    MapPrimitive *parentElement() const;
    QList<Element *> childElements() const;
    QList<Element *> sortedChildren() const;
    void renumberChildren();
    void setLockedRecursive(bool on);

    // The header as it would be saved now.
    ElementDataHeader header() const;

    virtual void setLocked(bool on);
    virtual bool isDrawable() const;
    virtual bool matchesCurrentSource() const;
    virtual bool isGeometryValid() const;
    virtual const QIcon &icon() const;
    virtual void setIcon(const QIcon &icon);
    virtual bool isIconValid() const;
    virtual void setIconValid(bool valid);
    virtual void invalidateGeometry();
    virtual void invalidateMesh();
    virtual QList<Parameter *> *parameters();
    virtual void refresh();
    virtual void save(QDataStream &stream) const;
    virtual void restore(QDataStream &stream, int version, bool constructing);
    // An element read in a scratch context moves to the context of the
    // project that takes it: what it took from the scratch one is taken anew.
    virtual void adoptWorkContext(WorkContext *context);

signals:
    void selectedChanged();
    void hideInRenderChange();
    void hideInEditorChange();
    void objectNameChanged();
    void deleting();

protected:
    Element *lookup(int id) const;
    // Identity taken from a file or header, bypassing the counter.
    void adoptId(int id);
    void addKind(quint32 bits) { m_kindFlags |= bits; }
    void setObjectType(quint32 type) { m_objectType = type; }
    void setNameRaw(const QString &name) { m_name = name; }
    void clearGeometryDirty() { m_geometryDirty = false; }
    void clearMeshDirty() { m_meshDirty = false; }
    void applyHeaderFlags(const ElementDataHeader &h);

    int m_id = 0;
    bool m_geometryDirty = true;
    bool m_meshDirty = true;
    bool m_locked = false;
    int m_orderKey = 0;
    bool m_removable = true;
    bool m_editableInInput = true;
    bool m_editableInOutput = true;
    bool m_collapsed = false;
    bool m_hideInEditor = false;
    bool m_hideInRender = false;
    bool m_selected = false;
    QString m_name;
    QIcon m_icon;
    bool m_iconValid = false;
    WorkContext *m_workContext = nullptr;
    quint32 m_kindFlags = 0;
    quint32 m_objectType = 0;
    QList<int> m_children;
    int m_parentId = -1;

private:
    bool m_walking = false;
};
