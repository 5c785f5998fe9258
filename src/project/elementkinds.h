#pragma once
#include <QtGlobal>
#include <functional>

class Element;
class MapPrimitive;
class QDataStream;
class WorkContext;

namespace kovra {

// Element kinds that live in libraries above the project (the sensors): how
// one is read from its record and made new. Their library registers them.
struct ElementKind
{
    std::function<Element *(WorkContext *context, QDataStream &stream, int version)> read;
    std::function<MapPrimitive *(WorkContext *context)> make;
};

void registerElementKind(quint16 type, ElementKind kind);
// Null for a type nobody registered.
const ElementKind *elementKind(quint16 type);

// The numbers records take as they are read (the vector sensor's figure
// names). Records read only to check or skip bytes must leave them alone.
struct RecordNumbering
{
    std::function<int()> next;
    // Takes back the numbers of records read from bytes that were refused.
    std::function<void(int next)> reset;
    // While on (counted, per thread), records read take no number.
    std::function<void(bool on)> quiet;
};

void setRecordNumbering(RecordNumbering numbering);
const RecordNumbering &recordNumbering();

// Records read on this thread take no number while one lives.
class QuietRecordNumbers
{
public:
    QuietRecordNumbers();
    ~QuietRecordNumbers();
    QuietRecordNumbers(const QuietRecordNumbers &) = delete;
    QuietRecordNumbers &operator=(const QuietRecordNumbers &) = delete;
};

} // namespace kovra
