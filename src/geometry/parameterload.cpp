/*
 * Follows proxies to their final target to see what kind of value was saved, checks a plain one
 * against the stream, then loads through the parameter it was given.
 */
#include "geometry/parameterload.h"

#include "core/streamcount.h"
#include "params/proxyparameter.h"
#include "params/selectorparameter.h"

namespace kovra {

void loadSavedParameter(Parameter *parameter, QDataStream &stream, int version)
{
    if (!parameter)
        return;
    const Parameter *reader = parameter;
    while (auto *proxy = qobject_cast<const ProxyParameter *>(reader)) {
        if (!proxy->target())
            break;
        reader = proxy->target();
    }
    const QMetaObject *kind = reader->metaObject();
    // Exact types, since a subclass may read a format of its own.
    const bool plainValue = kind == &Parameter::staticMetaObject || kind == &ProxyParameter::staticMetaObject ||
                            kind == &SelectorParameter::staticMetaObject;
    if (plainValue && !variantFits(stream))
        return;
    parameter->load(stream, version);
}

} // namespace kovra
