/*
 * Ties a combo box to a parameter of selector type in both directions. The case texts come from
 * the selector itself or from the one behind a proxy, and the box is refilled when that list
 * changes. A pick goes to the parameter through currentIndexChangedSlot, and a change of the
 * parameter returns through valueChangeSlot.
 */
#include "params/widgets/selectorwidget.h"

#include <QIcon>

#include "params/proxyparameter.h"
#include "params/selectorparameter.h"

namespace {

// Null for other parameters and for a proxy whose target is no selector; the box then stays empty.
SelectorParameter *caseSource(Parameter *parameter)
{
    if (auto *selector = qobject_cast<SelectorParameter *>(parameter))
        return selector;
    if (auto *proxy = qobject_cast<ProxyParameter *>(parameter))
        return qobject_cast<SelectorParameter *>(proxy->target());
    return nullptr;
}

} // namespace

SelectorWidget::SelectorWidget(QWidget *parent, Parameter *parameter)
    : QComboBox(parent)
    , IParameterWidget(parent, parameter)
{
    if (parameter) {
        if (parameter->type() != Parameter::TYPE_SELECTOR)
            qFatal("parameter->type() != Parameter::TYPE_SELECTOR");
        m_cases = caseSource(parameter);
        fill();
        connect(parameter, &Parameter::valueChange, this, &SelectorWidget::valueChangeSlot);
        if (m_cases) {
            connect(m_cases, &SelectorParameter::caseListChanged, this, [this] {
                if (!m_detached)
                    fill();
            });
        }
        setEnabled(!parameter->isReadOnly());
        const QStringList cases = m_cases ? m_cases->caseList() : QStringList();
        setStatusTip(parameter->name() + QStringLiteral(" select from [") + cases.join(QStringLiteral("; ")) +
                     QStringLiteral("]"));
    }
    connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &SelectorWidget::currentIndexChangedSlot);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(32);
    setMouseTracking(true);
}

void SelectorWidget::fill()
{
    const QStringList cases = m_cases ? m_cases->caseList() : QStringList();
    // Adding the first item to an empty box selects it. Unblocked, that would write 0 to the
    // parameter before its value is read below.
    const bool was = blockSignals(true);
    clear();
    for (int i = 0; i < cases.size(); ++i)
        addItem(QIcon(), cases.at(i), i);
    setCurrentIndex(m_parameter->toInt());
    blockSignals(was);
}

void SelectorWidget::setReadOnly(bool on)
{
    readOnly = on;
    setEnabled(!on);
}

bool SelectorWidget::isReadOnly()
{
    return readOnly || (m_parameter && m_parameter->isReadOnly());
}

void SelectorWidget::currentIndexChangedSlot(int index)
{
    // -1 is no choice (an index the case list lacks), never a value.
    if (m_detached || !m_parameter || index < 0)
        return;
    // If setValue reports the change straight back, valueChangeSlot sees the blocked signals and
    // returns. The earlier state is restored rather than simply switched on.
    const bool was = blockSignals(true);
    m_parameter->setValue(currentIndex());
    blockSignals(was);
}

void SelectorWidget::valueChangeSlot()
{
    if (m_detached || !m_parameter || signalsBlocked())
        return;
    setCurrentIndex(m_parameter->toInt());
}
