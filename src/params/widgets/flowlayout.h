#pragma once
#include <QLayout>
#include <QList>

// Places items left to right in their preferred size and wraps to a new row
// when the next one would pass the right edge; height follows the width.
class FlowLayout : public QLayout
{
    Q_OBJECT
public:
    explicit FlowLayout(QWidget *parent = nullptr);
    ~FlowLayout() override;

    void setMinColumns(int n);
    int minColumns() const { return m_minColumns; }

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect &rect) override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

    int horizontalSpacing = 2;
    int verticalSpacing = 2;

private:
    int doLayout(const QRect &rect, bool measureOnly) const;

    QList<QLayoutItem *> m_items;
    int m_minColumns = 1;
};
