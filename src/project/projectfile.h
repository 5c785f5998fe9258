#pragma once
#include <QByteArray>
#include <QtGlobal>
#include <memory>
#include <vector>

class Element;
class WorkContext;

namespace projectfile {

// The 28-byte header at the start of a project body: seven 32-bit
// little-endian integers inside a big-endian length block.
struct FileHeader
{
    qint32 size = 28;
    qint32 nextElementId = 0;
    qint32 elementCount = 0;
    qint32 reserved = 0;
    quint32 flags = 0;
    qint32 width = 0;
    qint32 height = 0;

    QByteArray toBytes() const;
    // Fields beyond the bytes given keep their values.
    static FileHeader fromBytes(const QByteArray &bytes);
};

// A context that belongs to no project: elements read in it find no
// siblings, sources and ids of the open project, so reading them there
// changes nothing the user sees.
std::unique_ptr<WorkContext> scratchContext();

// What the check of a body read, kept for the load that takes it, so that
// the elements are read once: they stay in their scratch context (declared
// first, so that it goes last) until the project adopts them.
struct CheckedBody
{
    CheckedBody();
    ~CheckedBody();
    std::unique_ptr<WorkContext> scratch;
    std::vector<std::unique_ptr<Element>> elements; // in record order
    qint64 elementsEnd = 0; // where the property block starts in the body
};

} // namespace projectfile
