// The explorer's address space: one set of items per element, resolved by
// position at every message.
#include "core/numbers.h"
#include "project/explorer/projectexplorer.h"
#include "geometry/area.h"
#include "geometry/mapprimitive.h"
#include "params/parameter.h"
#include "project/project.h"
#include "core/workcontext.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <cmath>
#include <limits>

namespace kovra {

// Splits an item address after its base. With the base "/kovra/project/element", the address
// "/kovra/project/element3/output/topleft/x" gives position 2 and suffix "output/topleft/x".
// Without a slash after the base the result keeps its defaults.
ElementAddress parseElementAddress(const QString &address, int baseLength)
{
    ElementAddress out;
    const int slash = address.indexOf(QLatin1Char('/'), baseLength);
    if (slash < 0)
        return out;
    bool ok = false;
    const int number = address.midRef(baseLength, slash - baseLength).toInt(&ok);
    // Addresses count from 1, positions from 0. Text that is no number gives -1, and so does the
    // number 0; no element has that position.
    out.position = ok ? number - 1 : -1;
    out.suffix = address.mid(slash + 1);
    return out;
}

} // namespace kovra

using namespace kovra;

namespace {

const QString kToggleHelp = QStringLiteral("<b>%ADDR% i</b>, where i is 0 - off, 1 - on, -1 - toggle");
const QString kCornerHelp = QStringLiteral("<b>%ADDR% f</b>, where f from 0.0 to 1.0");
const QString kUnitHelp = QStringLiteral("<b>%ADDR% f</b>, from 0.0 to 1.0");
const QString kGammaHelp = QStringLiteral("<b>%ADDR% f</b>, from 0.1 to 10.0");

// The order is that of the corner parameter list, x and y in turn, because applyPrimitiveControl()
// uses the index found here as the parameter index.
const char *const kCornerSuffixes[8] = {"topleft/x", "topleft/y", "topright/x", "topright/y",
                                        "bottomright/x", "bottomright/y", "bottomleft/x", "bottomleft/y"};

// Real-valued slice controls: their index in the slice's parameter list
// (0 mesh quality, 1 rectangle input, then the reals) and their bounds.
struct SliceReal
{
    const char *suffix;
    // Must follow the order of Area's slice parameters; a shift there would send a message to the
    // wrong control.
    int parameter;
    bool gamma; // 0.1 to 10.0, set as the parameter's own value
};
// Both the registration in addSliceParameterItems() and the handling in applySliceControl() walk
// this table, so a new entry gets its address and its effect together.
const SliceReal kSliceReals[] = {
    {"opacity", 2, false},     {"gamma", 3, true},        {"gammaR", 4, true},      {"gammaG", 5, true},
    {"gammaB", 6, true},       {"saturation", 7, false},  {"contrast", 8, false},   {"bright", 9, false},
    {"whiteLevel", 10, false}, {"blackLevel", 11, false}, {"blend/gamma", 12, true}, {"blend/offset", 13, false},
    {"blend/power", 14, false},
};

// A number from a message argument; text that is not a number is NaN.
double numberOf(const QVariant &value)
{
    bool ok = false;
    const double d = value.toDouble(&ok);
    return ok ? d : std::numeric_limits<double>::quiet_NaN();
}

// Non-finite input, text included, becomes 0 before the integer conversion. Callers compare the
// result with -1 to detect a toggle and otherwise use truthOf().
int toggleOf(const QVariant &value)
{
    const double d = numberOf(value);
    if (!std::isfinite(d))
        return 0;
    return kovra::roundToInt<int>(d);
}

// Nothing is rounded here: 0.3 is on and so is -1. Text that is not a number, even "true", is off.
bool truthOf(const QVariant &value)
{
    const double d = numberOf(value);
    return !std::isnan(d) && d != 0.0;
}

// Text and NaN give the low bound, while infinities are clamped like other numbers. With bounds
// 0.1 and 10.0, "abc" gives 0.1 and 42 gives 10.0.
double realOf(const QVariant &value, double low, double high)
{
    const float f = float(numberOf(value));
    if (std::isnan(f))
        return low;
    return qBound(low, double(f), high);
}

} // namespace

// Registers the whole address space anew from the current element order. Kinds are flags, so one
// element can appear in several families: in the list group, slice, slice, the second entry
// answers as element2 and as slice1.
void ProjectExplorer::buildOperatedItems()
{
    const QList<Element *> list = project()->orderedElements(false);
    // Work already on its way to the old items runs now, in the order it
    // came. A message being dispatched meanwhile may still hand its work to
    // an old item: retired items live until that work has run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    // One lock over the whole pass: a message arriving meanwhile waits for
    // the new items instead of finding none and being dropped.
    QMutexLocker lock(operateControlLock());
    retireAllOperatedItems();
    addOperatedItem(QStringLiteral("/kovra/project/snapshot"), {OperatedArgInt},
                    [this](const QVariantList &arguments) { selectSnapshotNumber(arguments); },
                    QStringLiteral("<b>%ADDR% i</b> where i snapshot number, 0 equal to 'Base' snapshot"));
    // These counters start at 1 to match parseElementAddress(), which subtracts 1, and each
    // advances only for its own kind.
    int groups = 1;
    int sensors = 1;
    int slices = 1;
    for (int i = 0; i < list.size(); ++i) {
        Element *e = list.at(i);
        const QString number = QString::number(i + 1);
        addElementStateItems(e, QStringLiteral("/kovra/project/element") + number,
                             QStringLiteral("/kovra/project/element"), QStringLiteral("/kovra/element") + number,
                             FamilyElement);
        if (e->kindFlags() & KindGroup) {
            const QString primary = QStringLiteral("/kovra/project/group") + QString::number(groups++);
            // The alias carries the zero-based position in the whole list, not the group counter:
            // if the first group is the fifth element, it is group1 by its primary address and
            // group4 by the alias. Sensors follow the same rule, while slices use one number for
            // both.
            const QString alias = QStringLiteral("/kovra/group") + QString::number(i);
            addElementStateItems(e, primary, QStringLiteral("/kovra/project/group"), alias, FamilyGroup);
            addCornerItems(e, primary, QStringLiteral("/kovra/project/group"), alias, FamilyGroup);
        }
        if (e->kindFlags() & KindSensor) {
            const QString primary = QStringLiteral("/kovra/project/sensor") + QString::number(sensors++);
            const QString alias = QStringLiteral("/kovra/sensor") + QString::number(i);
            addElementStateItems(e, primary, QStringLiteral("/kovra/project/sensor"), alias, FamilySensor);
            addCornerItems(e, primary, QStringLiteral("/kovra/project/sensor"), alias, FamilySensor);
        }
        if (e->kindFlags() & KindSlice) {
            const QString n = QString::number(slices++);
            const QString primary = QStringLiteral("/kovra/project/slice") + n;
            const QString alias = QStringLiteral("/kovra/slice") + n;
            addElementStateItems(e, primary, QStringLiteral("/kovra/project/slice"), alias, FamilySlice);
            addCornerItems(e, primary, QStringLiteral("/kovra/project/slice"), alias, FamilySlice);
            addSliceParameterItems(e, primary, QStringLiteral("/kovra/project/slice"), alias);
        }
    }
    invalidOperateSystemCache();
}

// Registers one address with its alias and title. The family travels along because the number in
// the address counts within that family when the message is resolved.
void ProjectExplorer::addElementItem(const QString &primary, const QString &suffix, const QString &base,
                                     const QString &alias, const QString &titlePrefix, const QList<int> &kinds,
                                     const QString &help, int family)
{
    const QString address = primary + suffix;
    // The handler captures the address and not the element, so it holds no pointer that could
    // outlive a deleted element. It is the primary address that gets parsed; the differently
    // numbered alias never does.
    addOperatedItem(address, kinds,
                    [this, address, base, family](const QVariantList &arguments) {
                        // A message without argument carries 0; further arguments are ignored.
                        const QVariant value = arguments.isEmpty() ? QVariant(0) : arguments.first();
                        controlElementByAddress(address, base, value, family);
                    },
                    help);
    addOperatedItemAlias(address, alias + suffix);
    setOperatedItemTitle(address, titlePrefix + suffix);
}

void ProjectExplorer::addElementStateItems(Element *element, const QString &primary, const QString &base,
                                           const QString &alias, int family)
{
    // The name is copied into the title now, so a later rename does not reach it by itself.
    const QString title = primary + QStringLiteral(" [") + element->name() + QStringLiteral("]");
    for (const char *suffix : {"/lock", "/hide", "/hideoncanvas"})
        addElementItem(primary, QString::fromLatin1(suffix), base, alias, title, {OperatedArgBool}, kToggleHelp,
                       family);
    // Declared without arguments: the handler then passes 0, which the select branch of
    // applyElementControl() does not look at.
    addElementItem(primary, QStringLiteral("/select"), base, alias, title, {},
                   QStringLiteral("<b>%ADDR%</b>, %1").arg(QStringLiteral("set the current element")), family);
}

// Adds sixteen addresses, eight for each side, whatever the corner count. Those that do not fit
// the element are sorted out when a message arrives, in applyPrimitiveControl().
void ProjectExplorer::addCornerItems(Element *element, const QString &primary, const QString &base,
                                     const QString &alias, int family)
{
    const QString title = primary + QStringLiteral(" [") + element->name() + QStringLiteral("]");
    for (const char *side : {"/input/", "/output/"})
        for (const char *corner : kCornerSuffixes)
            addElementItem(primary, QString::fromLatin1(side) + QLatin1String(corner), base, alias, title,
                           {OperatedArgDouble}, kCornerHelp, family);
}

void ProjectExplorer::addSliceParameterItems(Element *element, const QString &primary, const QString &base,
                                             const QString &alias)
{
    const QString title = primary + QStringLiteral(" [") + element->name() + QStringLiteral("]");
    const auto add = [&](const QString &suffix, const QString &help) {
        addElementItem(primary, suffix, base, alias, title, {OperatedArgDouble}, help, FamilySlice);
    };
    // These three have branches of their own in applySliceControl(), as they take whole numbers or
    // switches; the real-valued controls come from the table.
    add(QStringLiteral("/quality"), QStringLiteral("<b>%ADDR% i</b>, [0;1;2]"));
    add(QStringLiteral("/input/onlyrect"), QStringLiteral("<b>%ADDR% i</b>, [-1;0;1]"));
    add(QStringLiteral("/perspective"), QStringLiteral("<b>%ADDR% i</b>, [0;1]"));
    for (const SliceReal &r : kSliceReals)
        add(QLatin1Char('/') + QLatin1String(r.suffix), r.gamma ? kGammaHelp : kUnitHelp);
}

// Counts only visible snapshots, in key order. With the second of three hidden, 0 picks the first
// and 1 the third.
void ProjectExplorer::selectSnapshotNumber(const QVariantList &arguments)
{
    // A message without argument means snapshot 1 here, unlike the element items, where it carries
    // 0. Text that is not a number selects 0.
    const int number = arguments.isEmpty() ? 1 : toggleOf(arguments.first());
    QList<QUuid> visible;
    const QMap<QUuid, ProjectSnapshot> &map = project()->snapshotMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        if (!it->hidden)
            visible.append(it.key());
    if (number < 0 || number >= visible.size())
        return;
    project()->selectSnapshot(visible.at(number));
}

void ProjectExplorer::controlElementByAddress(const QString &address, const QString &base, const QVariant &value,
                                              int family)
{
    const ElementAddress parsed = parseElementAddress(address, base.size());
    // Without a suffix there is no control to apply, and the fallback to the current element below
    // must not be reached.
    if (parsed.suffix.isEmpty())
        return;
    Element *element = nullptr;
    const QList<Element *> all = project()->orderedElements(false);
    if (family == FamilyElement) {
        if (parsed.position >= 0 && parsed.position < all.size())
            element = all.at(parsed.position);
    } else {
        int position = 0;
        for (Element *e : all) {
            // For groups, sensors and slices the family value doubles as the kind flag, so it can
            // be tested against the element directly.
            if (!(e->kindFlags() & quint32(family)))
                continue;
            // The counter advances only on elements of the family. In the list group, slice,
            // slice, the address slice2 has position 1: the first slice counts as 0 and the second
            // one matches.
            if (position++ == parsed.position) {
                element = e;
                break;
            }
        }
    }
    // A list that became shorter since the last rebuild acts on the current element.
    if (!element)
        element = project()->currentElement();
    if (!element)
        return;
    // The most specific kind goes first. Each handler passes on to the more general one, so a
    // slice also answers to the corner and state controls.
    if (element->kindFlags() & KindSlice)
        applySliceControl(parsed.suffix, value, element);
    else if (element->kindFlags() & KindPrimitive)
        applyPrimitiveControl(parsed.suffix, value, element);
    else
        applyElementControl(parsed.suffix, value, element);
    m_context->updateCanvas();
}

// Returns true when the suffix was recognized and handled, even if nothing had to change. False
// means either an unknown suffix or a locked element, so callers that go on to their own controls
// must check the lock themselves.
bool ProjectExplorer::applyElementControl(const QString &suffix, const QVariant &value, Element *element)
{
    // The lock goes first: a locked element can be unlocked by address.
    if (suffix == QLatin1String("lock")) {
        // -1 flips the present state; any other value sets it outright.
        const bool on = toggleOf(value) == -1 ? !element->isLocked() : truthOf(value);
        element->setLockedRecursive(on);
        return true;
    }
    if (element->isLocked())
        return false;
    if (suffix == QLatin1String("hide") || suffix == QLatin1String("hideoncanvas")) {
        const bool render = suffix == QLatin1String("hide");
        const bool old = render ? element->isHiddenInRender() : element->isHiddenInEditor();
        const bool on = toggleOf(value) == -1 ? !old : truthOf(value);
        // Repeating the present state counts as handled but emits no signal.
        if (on == old)
            return true;
        if (render) {
            element->setHiddenInRender(on);
            emit element->hideInRenderChange();
        } else {
            element->setHiddenInEditor(on);
            emit element->hideInEditorChange();
        }
        return true;
    }
    if (suffix == QLatin1String("select")) {
        selectOnly(element);
        return true;
    }
    return false;
}

bool ProjectExplorer::applyPrimitiveControl(const QString &suffix, const QVariant &value, Element *element)
{
    auto *primitive = qobject_cast<MapPrimitive *>(element);
    if (!primitive)
        return applyElementControl(suffix, value, element);
    // applyElementControl() also returns false for a locked element, which below reads as "not
    // mine". Without this check the corners of a locked primitive would still move.
    if (element->isLocked() && suffix != QLatin1String("lock"))
        return false;
    // Lock, hide and select are tried first, and listeners are notified even when the state was
    // already as asked.
    if (applyElementControl(suffix, value, element)) {
        primitive->notifyChanged(true);
        return true;
    }
    for (int side = 0; side < 2; ++side) {
        const QLatin1String prefix(side == 0 ? "input/" : "output/");
        if (!suffix.startsWith(prefix))
            continue;
        for (int index = 0; index < 8; ++index) {
            // Compares what follows the side: "output/topright/y" leaves "topright/y", which is
            // index 3. A suffix such as "input/onlyrect" matches no corner, drops out of the loops
            // and is left to the slice.
            if (suffix.midRef(prefix.size()) != QLatin1String(kCornerSuffixes[index]))
                continue;
            const QList<Parameter *> &params =
                side == 0 ? primitive->inputCornerParameters() : primitive->outputCornerParameters();
            // A three-corner primitive takes its bottom-left address and changes nothing.
            if (index < params.size() && index < primitive->cornerCount() * 2)
                params.at(index)->setNormalizedValue(realOf(value, 0.0, 1.0));
            return true;
        }
    }
    return false;
}

bool ProjectExplorer::applySliceControl(const QString &suffix, const QVariant &value, Element *element)
{
    auto *slice = qobject_cast<Area *>(element);
    if (!slice)
        return applyPrimitiveControl(suffix, value, element);
    // Needed again for the slice's own controls: a false from applyPrimitiveControl() does not
    // tell a locked element from an unknown suffix.
    if (element->isLocked() && suffix != QLatin1String("lock"))
        return false;
    if (applyPrimitiveControl(suffix, value, element))
        return true;
    if (suffix == QLatin1String("quality")) {
        // Out-of-range input is clamped: -1 gives 0 and 5 gives 2, so -1 is no toggle here.
        const int quality = qBound(0, toggleOf(value), 2);
        // The index setter applies a change itself.
        if (quality == slice->quality())
            slice->applyQuality(false);
        else
            slice->setQualityIndex(quality);
        return true;
    }
    const QList<Parameter *> &params = slice->sliceParameters();
    if (suffix == QLatin1String("input/onlyrect")) {
        // value() returns null for a list that is too short, where at() would assert; the address
        // still counts as handled.
        Parameter *rect = params.value(1);
        if (rect)
            rect->setValue(toggleOf(value) == -1 ? !rect->toBool() : truthOf(value));
        return true;
    }
    // There is no toggle here: -1 is not zero, so it switches the correction on.
    if (suffix == QLatin1String("perspective")) {
        // 1 switches the correction on, that is its bypass off.
        slice->setPerspectiveEnabled(truthOf(value));
        return true;
    }
    for (const SliceReal &r : kSliceReals) {
        if (suffix != QLatin1String(r.suffix))
            continue;
        Parameter *p = params.value(r.parameter);
        if (!p)
            return true;
        if (r.gamma) {
            const double v = realOf(value, 0.1, 10.0);
            // Bounded twice, first to the range the address promises and then to the parameter's
            // own limits, because setValue() is given the actual value and not a normalized one. A
            // message of 42 becomes 10 and then at most the parameter's maximum.
            p->setValue(qBound(p->minimum().toDouble(), v, p->maximum().toDouble()));
        } else {
            p->setNormalizedValue(realOf(value, 0.0, 1.0));
        }
        return true;
    }
    return false;
}
