// Control items of parameters: one item per parameter, six more per colour.
#include "params/operatemodule.h"
#include "params/parameter.h"

#include <QPointer>

namespace {

// The argument codes an item declares for a value of this type. All four integer types share one
// code, and a type without a case gives an empty list.
QList<int> codesForMetaType(int metaType)
{
    switch (metaType) {
    case QMetaType::Bool:
        return {OperatedArgBool};
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return {OperatedArgInt};
    case QMetaType::Double:
        return {OperatedArgDouble};
    case QMetaType::Float:
        return {OperatedArgFloat};
    case QMetaType::QString:
        return {OperatedArgText};
    default:
        return {};
    }
}

} // namespace

// Builds the item of one parameter and, for a colour, the component items below it. Returns the
// main item only, or null for a null parameter and for kinds that get no item. The handlers call
// the apply methods directly, so unlike parseOSCCommand() they act within the call.
OperatedItem *OperateModule::addParameterItems(const QString &addressPrefix, const QString &titlePrefix,
                                               Parameter *parameter)
{
    if (!parameter)
        return nullptr;
    const QString address = addressPrefix + parameter->oscName();
    const QString title = titlePrefix.isEmpty() ? address : titlePrefix + parameter->oscName();
    // A handler may run after its parameter is gone; it then does nothing.
    const QPointer<Parameter> p(parameter);
    OperatedItem *item = nullptr;

    switch (parameter->type()) {
    case Parameter::TYPE_TRIGGER:
        // Arguments are ignored and an invalid value is passed on, since a trigger only fires.
        item = addOperatedItem(
            address, {},
            [p](const QVariantList &) {
                if (p)
                    p->applyOSCValue(QString(), QVariant());
            },
            parameter->oscHelpText(QString(), parameter->description()));
        break;
    case Parameter::TYPE_REAL:
    case Parameter::TYPE_INT:
    case Parameter::TYPE_BOOL:
    case Parameter::TYPE_SELECTOR:
    case Parameter::TYPE_STRING:
        item = addOperatedItem(
            address, codesForMetaType(parameter->valueMetaType()),
            [p](const QVariantList &args) {
                if (!p)
                    return;
                // Without an argument the default value is applied, except for a boolean, which is
                // toggled below.
                QVariant value = args.isEmpty() ? p->defaultValue() : args.first();
                // -1, or no argument at all, toggles a boolean.
                if (p->type() == Parameter::TYPE_BOOL && (args.isEmpty() || value == QVariant(-1)))
                    value = !p->toBool();
                p->applyOSCValue(QString(), value);
            },
            parameter->oscHelpText(QString(), QString()));
        break;
    case Parameter::TYPE_COLOR: {
        item = addOperatedItem(
            address, {OperatedArgDouble, OperatedArgDouble, OperatedArgDouble, OperatedArgDouble},
            [p](const QVariantList &args) {
                if (!p)
                    return;
                // Only a lone unsigned integer counts as a packed ARGB word. Any other lone
                // argument is repeated for green and blue below, so 0.5 gives the grey 0xFF7F7F7F.
                // No argument at all gives opaque black.
                if (args.size() == 1 && args.first().userType() == QMetaType::UInt) {
                    p->applyOSCValues(args.first(), QVariant(), QVariant(), QVariant()); // packed
                    return;
                }
                const QVariant red = args.isEmpty() ? QVariant(0.0) : args.at(0);
                const QVariant green = args.size() > 1 ? args.at(1) : red;
                const QVariant blue = args.size() > 2 ? args.at(2) : red;
                const QVariant alpha = args.size() > 3 ? args.at(3) : QVariant(1.0);
                p->applyOSCValues(red, green, blue, alpha);
            },
            parameter->oscHelpText(QString(), QString()));
        // Alpha gets no item of its own. Each handler copies its component, because the loop
        // variable is gone by the time it runs.
        for (const QString component : {"r", "g", "b", "h", "s", "l"}) {
            const QString componentAddress = address + QLatin1Char('/') + component;
            addOperatedItem(
                componentAddress, {OperatedArgDouble},
                [p, component](const QVariantList &args) {
                    if (p)
                        p->applyOSCValue(component, args.isEmpty() ? p->defaultValue() : args.first());
                },
                parameter->oscHelpText(component, QString()));
            setOperatedItemTitle(componentAddress, title + QLatin1Char('/') + component);
        }
        break;
    }
    default:
        return nullptr; // file, custom and panel parameters are not controllable
    }

    setOperatedItemTitle(address, title);
    // The item hears of each valueChange, while the getter reads the value on demand and answers
    // an invalid one once the parameter is gone. Only the main item is linked this way, not the
    // component items.
    QObject::connect(parameter, &Parameter::valueChange, item, &OperatedItem::changing);
    item->setValueGetter([p] { return p ? p->value() : QVariant(); });
    return item;
}
