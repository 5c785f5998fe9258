#pragma once
#include <QFont>
#include <QLineEdit>
#include <QWidget>
#include <functional>

#include "params/parameterwidget.h"

class QCheckBox;
class QLabel;
class QPushButton;

// Editor of a bool parameter: one check box captioned with the name.
class FlagWidget : public QWidget, public IParameterWidget
{
    Q_OBJECT
public:
    FlagWidget(QWidget *host, Parameter *parameter);

    QWidget *widget() override { return this; }
    int widgetType() const override { return 1; }
    void setReadOnly(bool readOnly) override;
    bool isReadOnly() override;
    QCheckBox *box() const { return checkBox; }

    QString caption;
    QCheckBox *checkBox = nullptr;
    bool readOnlyFlag = false;

signals:
    void valueChange(FlagWidget *editor);
    void click();

public slots:
    void parameterChanged();
    void onClick();
};

// Editor of a file parameter: a "Select file" button and the chosen base name.
class FileSelectWidget : public QWidget, public IParameterWidget
{
    Q_OBJECT
public:
    // Asks for a file: (parent, caption, start folder, filter) -> path or empty.
    using Chooser =
        std::function<QString(QWidget *, const QString &, const QString &, const QString &)>;

    FileSelectWidget(QWidget *host, Parameter *parameter, const QString &filter);

    QWidget *widget() override { return this; }
    int widgetType() const override { return 2; }
    void setReadOnly(bool readOnly) override;
    bool isReadOnly() override;
    QLabel *label() const { return nameLabel; }
    QString currentPath() const { return path; }

    // Replaces the file dialog (tests, scripted sessions); null restores it.
    static void setChooser(Chooser chooser);

    QPushButton *button = nullptr;
    QLabel *nameLabel = nullptr;
    QFont labelFont;
    QString path;
    QString filter;
    bool readOnlyFlag = false;

public slots:
    void parameterChanged();
    void onButtonClick();

private:
    bool m_applying = false;
};

// Line edit that keeps the keyboard while focused; Return moves on, Escape cancels.
class LineEditWidget : public QLineEdit
{
    Q_OBJECT
public:
    LineEditWidget(const QString &text, QWidget *parent = nullptr);

signals:
    void cancelEdit();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

// Editor of a text parameter: the name above a line edit.
class TextEditWidget : public QWidget, public IParameterWidget
{
    Q_OBJECT
public:
    TextEditWidget(QWidget *host, Parameter *parameter);

    QWidget *widget() override { return this; }
    int widgetType() const override { return 6; }
    bool isReadOnly() override;

    LineEditWidget *lineEdit = nullptr;

public slots:
    void externalChanging();
    void editingFinished();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

// The base name shown for a path: file name without folder, up to its first dot.
QString fileBaseName(const QString &path);
