/*
 * Binds the values a QML scene declares to parameters of its source, and gives scenes a pixel
 * ratio and a drawn line. A SourceProperty attaches when it enters a window: it finds or makes the
 * parameter for its key; then setValue pushes to the parameter and parameterChanged pulls from it.
 * Leaving the window or being destroyed unbinds it. A process-wide count per parameter tells which
 * unbind is the last and deletes it. Line works out its item geometry from its ends first and
 * paints inside that.
 */
#include "qml/qmlsupport.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QWindow>
#include <cstdlib>

#include "core/msglog.h"
#include "core/numbers.h"
#include "params/parameter.h"
#include "params/selectorparameter.h"
#include "qml/qmleditorsource2.h"

namespace {

constexpr int kStringMaximum = 64536;

// Properties of one scene with the same key share a parameter: it lives
// while any of them is bound.
QHash<Parameter *, int> &parameterUsers()
{
    static QHash<Parameter *, int> users;
    return users;
}

// A QColor passes unchanged, even an invalid one; other values go through Qt's conversion and then
// through their text, so "#ff0000" gives red.
QColor asColour(const QVariant &v)
{
    if (v.canConvert<QColor>() && v.userType() == QMetaType::QColor)
        return v.value<QColor>();
    const QColor c = v.value<QColor>();
    if (c.isValid())
        return c;
    return QColor(v.toString());
}

} // namespace

SourceProperty::SourceProperty(QQuickItem *parent)
    : QQuickItem(parent)
{
    connect(this, &QQuickItem::windowChanged, this, &SourceProperty::windowChangedSlot);
}

SourceProperty::~SourceProperty()
{
    unbind();
}

// An explicit oscName is used as it stands; otherwise the name is lowered and loses spaces and
// slashes, so "Blur Size/X" gives "blursizex". Properties with equal keys in one source share a
// parameter.
QString SourceProperty::parameterKey() const
{
    if (!m_oscName.isEmpty())
        return m_oscName;
    QString key = m_name.toLower();
    key.remove(QLatin1Char(' '));
    key.remove(QLatin1Char('/'));
    return key;
}

void SourceProperty::windowChangedSlot(QQuickWindow *window)
{
    if (window)
        attach();
    else
        unbind();
}

Parameter *SourceProperty::createParameter()
{
    Parameter *p = nullptr;
    switch (m_valuetype) {
    case Real:
        p = new Parameter(m_name, Parameter::TYPE_REAL, true, m_value.toDouble(), nullptr);
        break;
    case Number:
        // A scene's numbers are script numbers: doubles of any size.
        p = new Parameter(m_name, Parameter::TYPE_INT, true, kovra::variantToInt<int>(m_value), nullptr);
        break;
    case Boolean:
        p = new Parameter(m_name, Parameter::TYPE_BOOL, true, m_value.toBool(), nullptr);
        break;
    case String:
        // Replaces the range's upper end, which attach then hands to setMaximum.
        m_valueMax = kStringMaximum;
        p = new Parameter(m_name, Parameter::TYPE_STRING, true, m_value.toString(), nullptr);
        break;
    case Button:
        p = new Parameter(m_name, Parameter::TYPE_TRIGGER, true, m_value, nullptr);
        break;
    case Color:
        p = new Parameter(m_name, Parameter::TYPE_COLOR, true, uint(asColour(m_value).rgba()), nullptr);
        break;
    case Selector:
        p = new SelectorParameter(m_name, true, kovra::variantToInt<int>(m_value), m_valuesList.toStringList(),
                                  nullptr);
        break;
    default:
        kWarn() << "Unknow sourceproperty type:" << int(m_valuetype);
        return nullptr;
    }
    p->setVisible(m_showInKovra);
    p->setDescription(m_description);
    p->syncWidgetStates();
    return p;
}

void SourceProperty::attach()
{
    if (m_source)
        return;
    QQmlContext *context = qmlContext(this);
    if (!context)
        return;
    // Without this context property the cast gives null and the item stays unbound.
    auto *source = qobject_cast<QMLEditorSource2 *>(context->contextProperty(QStringLiteral("KOVRASOURCE_PTR")).value<QObject *>());
    if (!source)
        return;
    const QString key = parameterKey();
    Parameter *parameter = nullptr;
    for (Parameter *p : source->sceneParameters())
        if (p->oscName() == key)
            parameter = p;
    if (!parameter) {
        parameter = createParameter();
        if (!parameter)
            return;
        source->addSceneParameter(parameter);
    }
    // A new entry starts at 0. Two properties with key "speed" bring it to 2; the first unbind
    // leaves 1 and the parameter, the second reaches 0 and deletes it.
    ++parameterUsers()[parameter];
    m_source = source;
    m_parameter = parameter;
    m_parameterLink = connect(parameter, &Parameter::valueChange, this, &SourceProperty::parameterChanged);
    if (m_valuetype != Button) {
        parameter->onChangeParameter();
        parameter->setMaximum(m_valueMax);
        parameter->setMinimum(m_valueMin);
    }
    // Later properties search by this name, so sharing depends on it being the key.
    parameter->setOscName(key);
}

void SourceProperty::unbind()
{
    if (!m_parameter)
        return;
    // Cut the link first, so that nothing the parameter emits during removal reaches this item.
    disconnect(m_parameterLink);
    Parameter *p = m_parameter;
    m_parameter = nullptr;
    // A reference into the hash: it is invalid once the entry is removed below.
    int &users = parameterUsers()[p];
    if (--users <= 0) {
        parameterUsers().remove(p);
        if (m_source)
            m_source->removeSceneParameter(p);
        delete p;
    }
    m_source = nullptr;
}

void SourceProperty::parameterChanged()
{
    if (!m_parameter)
        return;
    if (m_parameter->type() == Parameter::TYPE_COLOR) {
        const QColor c = QColor::fromRgba(m_parameter->value().toUInt());
        // The type counts too: a value held as the text "red" is replaced by a QColor and
        // signalled even though the colour is the same.
        if (asColour(m_value) == c && m_value.userType() == QMetaType::QColor)
            return;
        m_value = c;
        emit valueChanged(m_value);
        return;
    }
    const QVariant v = m_parameter->value();
    if (v != m_value || m_valuetype == Button) {
        m_value = v;
        emit valueChanged(m_value);
    }
}

void SourceProperty::setValue(const QVariant &value)
{
    if (value == m_value)
        return;
    // Stored before the parameter is told, so that, except for a Button, a valueChange coming back
    // with an equal value of the same type is dropped in parameterChanged. If another value comes
    // back, it is in m_value and goes out with the last signal.
    m_value = value;
    if (m_parameter) {
        if (m_parameter->type() == Parameter::TYPE_COLOR)
            m_parameter->setValue(QVariant(uint(asColour(value).rgba())));
        else
            m_parameter->setValue(value);
    }
    emit valueChanged(m_value);
}

void SourceProperty::setValuetype(PropertyValueType type)
{
    if (type == m_valuetype)
        return;
    m_valuetype = type;
    emit valuetypeChanged();
}

void SourceProperty::setname(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit nameChanged(name);
}

void SourceProperty::setDescription(const QString &description)
{
    if (description == m_description)
        return;
    m_description = description;
    emit descriptionChanged(description);
}

void SourceProperty::valueMin(const QVariant &value)
{
    if (value == m_valueMin)
        return;
    m_valueMin = value;
    emit valueMinChanged(value);
}

void SourceProperty::valueMax(const QVariant &value)
{
    if (value == m_valueMax)
        return;
    m_valueMax = value;
    emit valueMaxChanged(value);
}

void SourceProperty::setShowInKovra(bool show)
{
    if (show == m_showInKovra)
        return;
    m_showInKovra = show;
    emit showInKovraChanged(show);
}

void SourceProperty::setOscName(const QString &name)
{
    if (name == m_oscName)
        return;
    m_oscName = name;
    // The key, not the bare name: an empty name falls back to the key derived from m_name.
    if (m_parameter)
        m_parameter->setOscName(parameterKey());
    emit oscNameChanged(name);
}

void SourceProperty::setValuesList(const QVariant &list)
{
    if (list == m_valuesList)
        return;
    m_valuesList = list;
    // The cast is checked because m_valuetype may have changed after the parameter was made.
    if (m_parameter && m_valuetype == Selector)
        if (auto *selector = qobject_cast<SelectorParameter *>(m_parameter))
            selector->setCaseList(list.toStringList());
    emit valuesListChanged(list);
}

KovraSupportClass::KovraSupportClass(QWindow *window)
    : m_window(window)
{
    if (window)
        connect(window, &QWindow::screenChanged, this, &KovraSupportClass::screenChanged);
}

// The window may be null or already gone; then the application's ratio serves, and 1.0 without an
// application.
double KovraSupportClass::pixelRatio() const
{
    if (m_window)
        return m_window->devicePixelRatio();
    return qApp ? qApp->devicePixelRatio() : 1.0;
}

void KovraSupportClass::screenChanged(QScreen *screen)
{
    emit pixelRatioChanged(screen ? screen->devicePixelRatio() : 1.0);
}

Line::Line(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
}

// Common setter for the four coordinates and the pen width. Geometry is updated before the signal,
// so handlers already see the new position and size.
void Line::setInt(int &field, int v, void (Line::*signal)())
{
    if (field == v)
        return;
    field = v;
    updateGeometry();
    emit(this->*signal)();
    update();
}

void Line::setX1(int v) { setInt(m_x1, v, &Line::x1Changed); }
void Line::setY1(int v) { setInt(m_y1, v, &Line::y1Changed); }
void Line::setX2(int v) { setInt(m_x2, v, &Line::x2Changed); }
void Line::setY2(int v) { setInt(m_y2, v, &Line::y2Changed); }
void Line::setPenWidth(int w) { setInt(m_penWidth, w, &Line::penWidthChanged); }

void Line::setColor(const QColor &c)
{
    if (c == m_color)
        return;
    m_color = c;
    emit colorChanged();
    update();
}

// The box around both ends, grown by the pen: with x1 = 10, x2 = 4 and penWidth 3, half is 1, x is
// 3 and the width is 9. It overwrites a position or size set on the item directly.
void Line::updateGeometry()
{
    const int half = m_penWidth / 2;
    setX(std::min(m_x1, m_x2) - half);
    setY(std::min(m_y1, m_y2) - half);
    setWidth(std::abs(m_x2 - m_x1) + m_penWidth);
    setHeight(std::abs(m_y2 - m_y1) + m_penWidth);
}

// Undoes the offset of updateGeometry: in the example there, x1 becomes 10 - 4 + 1 = 7, and the
// item's x of 3 plus 7 is 10 again. Both must use the same half.
QLine Line::lineInItem() const
{
    const int half = m_penWidth / 2;
    const int minX = std::min(m_x1, m_x2), minY = std::min(m_y1, m_y2);
    return QLine(m_x1 - minX + half, m_y1 - minY + half, m_x2 - minX + half, m_y2 - minY + half);
}

void Line::paint(QPainter *painter)
{
    // The square cap reaches half a pen width past each end, which is why the geometry leaves a
    // margin.
    QPen pen(QBrush(m_color), m_penWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter->setPen(pen);
    painter->setRenderHint(QPainter::Antialiasing, smooth());
    painter->drawLine(lineInItem());
}
