#pragma once
#include <QDialog>
#include <QHash>
#include <QStringList>

class QDialogButtonBox;
class QListWidget;
class QListWidgetItem;

// A list of texts with a check box each under an "All" row; callers give and
// read back the texts that are not selected, so new entries start selected.
class MultiSelectorDialog : public QDialog
{
    Q_OBJECT
public:
    MultiSelectorDialog(const QStringList &texts, QWidget *parent = nullptr);
    ~MultiSelectorDialog() override;

    void setUncheckedItems(const QStringList &unchecked);
    QStringList uncheckedItems() const;

    QListWidget *listWidget = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
    QListWidgetItem *allRow = nullptr;

private slots:
    void onItemClicked(QListWidgetItem *item);

private:
    void setAll(Qt::CheckState state);

    QStringList texts;
    QHash<QString, QListWidgetItem *> itemsByText;
};
