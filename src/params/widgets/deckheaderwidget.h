#pragma once
#include <QString>
#include <QWidget>

class ButtonWidget;
class LineEditWidget;

// Title strip of deck and mixer panels and of playlist rows: a title and a
// subtitle on a background telling the panel's role, renamed in place.
class DeckHeaderWidget : public QWidget
{
    Q_OBJECT
public:
    // Backgrounds: the panel colour, on air, next; any other value none.
    enum State { Normal = 0, OnAir = 1, Next = 2, NoBackground = -1 };

    DeckHeaderWidget(const QString &title, QWidget *parent);

    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }
    int state() const { return m_state; }
    bool isHovered() const { return m_hover; }
    void setState(int state);
    void setSubtitle(const QString &text);
    void updateTitleMetrics();
    int titleWidth() const { return m_titleWidth; }
    LineEditWidget *nameEditor() const { return m_editor; }
    ButtonWidget *editButton() const { return m_editButton; }
    static QColor backgroundFor(int state);

signals:
    void textChanged(const QString &title);
    void mouseClick();
    void mouseDoubleClick();

public slots:
    void startEdit();
    void editingNameFinished();
    void editingNameCanceled();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void endEdit();

    QString m_title;
    QString m_subtitle;
    int m_titleWidth = 0;
    int m_state = Normal;
    bool m_hover = false;
    LineEditWidget *m_editor = nullptr;
    ButtonWidget *m_editButton = nullptr;
};
