#pragma once
#include <QStringList>

#include "params/parameter.h"

// A parameter whose value is an index into a list of named cases.
class SelectorParameter : public Parameter
{
    Q_OBJECT
public:
    SelectorParameter(const QString &name, bool visible, int index, const QStringList &cases,
                      ChangeCallback changeCallback);

    int type() const override;
    QString toString() const override;
    virtual QString caseListHelpText(const QString &component) const;

    QStringList caseList() const { return m_caseList; }
    void setCaseList(const QStringList &cases);

signals:
    void caseListChanged();

protected:
    QStringList m_caseList;
};
