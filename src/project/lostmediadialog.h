#pragma once
#include <QDialog>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// "File not found": asks for a folder in which a missing file is looked for
// by ever longer tails of its old folder, then recursively; with
// "Use this folder..." ticked the search leaves rules for later files. In
// replace mode it asks for a text replacing a target string instead.
class LostMediaResolverDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LostMediaResolverDialog(QWidget *parent = nullptr);

    void setTargetString(const QString &target);
    QString targetString() const;
    QString folder() const { return m_folder; }
    // The file the last search found; empty when none.
    QString foundFile() const { return m_found; }
    void setReplaceMode(bool on);

    QLabel *label = nullptr;
    QLineEdit *lineEditFile = nullptr;
    QLabel *label_2 = nullptr;
    QLineEdit *lineEditNewFolder = nullptr;
    QPushButton *pushButton = nullptr;
    QCheckBox *checkBoxUseAgain = nullptr;
    QPushButton *pushButtonOk = nullptr;
    QPushButton *pushButtonCancel = nullptr;

public slots:
    void on_pushButton_clicked();
    void on_pushButtonOk_clicked();
    void on_pushButtonCancel_clicked();

private:
    void search();

    QString m_targetString;
    QString m_folder;
    bool m_replaceMode = false;
    QString m_found;
};

namespace kovra {

// The project's question for a missing media file: a "File not found"
// dialog without parent.
std::function<QString(const QString &missing, bool *accepted)> lostMediaPrompt();

} // namespace kovra
