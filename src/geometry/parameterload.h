#pragma once
#include <QDataStream>

class Parameter;

namespace kovra {

// Reads a parameter's saved value from a record. Qt's QVariant reader sizes
// lists by the count it reads, so a plain value is checked against the bytes
// left first; one that cannot fit marks the stream corrupt and the parameter
// keeps its value. Kinds with a reader of their own load as they are.
void loadSavedParameter(Parameter *parameter, QDataStream &stream, int version);

} // namespace kovra
