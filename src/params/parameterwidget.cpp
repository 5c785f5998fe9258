/*
 * Registers an editor with its parameter on construction, removes it on destruction or detach(),
 * and passes enabled and visible state on to the widget that the subclass supplies.
 */
#include "params/parameterwidget.h"

#include <QWidget>

#include "params/parameter.h"

IParameterWidget::IParameterWidget(QWidget *host, Parameter *parameter)
    : m_parameter(parameter)
    , m_host(host)
{
    if (m_parameter)
        m_parameter->addEditor(m_host, this);
}

IParameterWidget::~IParameterWidget()
{
    if (m_parameter)
        m_parameter->removeEditor(m_host, this);
}

void IParameterWidget::setReadOnly(bool readOnly)
{
    widget()->setEnabled(!readOnly);
}

bool IParameterWidget::isReadOnly()
{
    return !widget()->isEnabled();
}

void IParameterWidget::setVisible(bool visible)
{
    widget()->setVisible(visible);
}

bool IParameterWidget::isHidden()
{
    // isVisible() is also false while an ancestor is hidden.
    return !widget()->isVisible();
}

void IParameterWidget::detach()
{
    m_detached = true;
    if (m_parameter)
        m_parameter->removeEditor(m_host, this);
    // Keeps the destructor from removing the editor again or touching a parameter that has died
    // since.
    m_parameter = nullptr;
}
