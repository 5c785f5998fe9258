#pragma once
#include <QList>
#include <QPair>
#include <QScrollArea>
#include <QString>

struct ConsoleElementInfo;
class MixerSource;
class QVBoxLayout;

// One deck of the mixer's next-deck selector, coloured by its role.
class DecksListItem : public QWidget
{
    Q_OBJECT
public:
    DecksListItem(const QString &key, const QString &name, bool isLive, bool isNext, QWidget *parent);
    // On air, next, or the theme colour.
    QColor fillColor() const;

    QString name;
    QString key;
    bool isLive = false;
    bool isNext = false;

signals:
    void clicked(DecksListItem *item);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

// The console's decks inside a mixer panel; a click picks the next deck.
class DecksList : public QScrollArea
{
    Q_OBJECT
public:
    DecksList(ConsoleElementInfo *element, QWidget *parent);
    const QList<QPair<QString, DecksListItem *>> &entries() const { return m_entries; }
    QWidget *inner() const { return m_inner; }

public slots:
    void deckListRefresh() { prepareList(); }
    void clicked(DecksListItem *item);
    void prepareList();
    void refreshStates();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    MixerSource *mixer() const;

    ConsoleElementInfo *m_element;
    QWidget *m_inner = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QList<QPair<QString, DecksListItem *>> m_entries;
};
