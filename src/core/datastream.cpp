/*
 * Sets the shared format version that readers and writers must agree on.
 */
#include "core/datastream.h"

namespace kovra {

void pinStreamVersion(QDataStream &stream)
{
    stream.setVersion(kDataStreamVersion);
}

} // namespace kovra
