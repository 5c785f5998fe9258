#pragma once
#include <QWidget>

class QLineEdit;

// Header strip with an editable name, shared by decks and playlist rows.
class DeckHeaderWidget : public QWidget
{
    Q_OBJECT
public:
    DeckHeaderWidget(const QString &text, QWidget *parent);

    QString title() const;
    void setTitle(const QString &text);
    // -1 shows no number.
    void setNumber(int number);
    int number() const { return m_number; }
    QLineEdit *nameEdit() const { return m_edit; }

signals:
    void textChanged();

private:
    QLineEdit *m_edit = nullptr;
    int m_number = -1;
};
