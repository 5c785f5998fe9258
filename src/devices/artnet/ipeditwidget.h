#pragma once
#include <QFrame>
#include <QIntValidator>

class QLineEdit;

// A field of the address editor: 0 to 255, an emptied field becomes "0".
class IPItemValidator : public QIntValidator
{
    Q_OBJECT
public:
    IPItemValidator(int bottom, int top, QObject *parent) : QIntValidator(bottom, top, parent) {}
    void fixup(QString &input) const override;
};

// Four numeric fields separated by dots, with keyboard navigation between
// them, automatic advance after three digits and one commit signal.
class IPEditWidget : public QFrame
{
    Q_OBJECT
public:
    explicit IPEditWidget(QWidget *parent);

    QString getIP() const;
    void setIP(const QString &text);
    bool eventFilter(QObject *watched, QEvent *event) override;
    QLineEdit *field(int i) const { return m_fields[i]; }

signals:
    void signalTextChanging(QLineEdit *pEdit);
    void signalIPChange();

public slots:
    void slotTextFocusChanged();
    void slotTextChanging(QLineEdit *pEdit);

private:
    QLineEdit *m_fields[4] = {};
};
