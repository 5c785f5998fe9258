/*
 * Keeps an index as the parameter's value and turns it into the matching case name or a help list
 * of all cases.
 */
#include "params/selectorparameter.h"

SelectorParameter::SelectorParameter(const QString &name, bool visible, int index,
                                     const QStringList &cases, ChangeCallback changeCallback)
    : Parameter(name, TYPE_SELECTOR, visible, QVariant(index), std::move(changeCallback))
    , m_caseList(cases)
{
    emit caseListChanged();
}

int SelectorParameter::type() const
{
    // The stored code may have become text through setValue(QString); the
    // kind stays a selector.
    return TYPE_SELECTOR;
}

// An index outside the list, which is possible after setCaseList(), gives a fixed fallback text.
QString SelectorParameter::toString() const
{
    const int index = toInt();
    if (index < 0 || index >= m_caseList.size())
        return QStringLiteral("Unknow");
    return m_caseList.at(index);
}

// The cases Off and On are listed as 0-Off, 1-On, with the separator after the last one too.
QString SelectorParameter::caseListHelpText(const QString &component) const
{
    if (type() != TYPE_SELECTOR)
        return oscHelpText(component, QString());
    QString cases;
    for (int i = 0; i < m_caseList.size(); ++i)
        cases += QString::number(i) + QLatin1Char('-') + m_caseList.at(i) + QLatin1String(", ");
    return QStringLiteral("<b>i</b> [%1]").arg(cases);
}

// The index is not adjusted here: after a cut from five cases to two, index 4 names nothing.
void SelectorParameter::setCaseList(const QStringList &cases)
{
    m_caseList = cases;
    emit caseListChanged();
}
