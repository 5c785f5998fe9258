/*
 * Holds the editors that tie a check box, a file choice or a line of text to a parameter. Each
 * loads the parameter's value when built, writes user input back with setValue and listens to
 * valueChange for changes from elsewhere. As a write may come back as such a change, the editors
 * guard against echoes, by blocked signals, a flag or a comparison of texts. A detached editor, or
 * one without a parameter, neither reads nor writes a value after it is built. The line edit here
 * also serves as a plain widget of its own.
 */
#include "params/widgets/editors.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/style/filedialogs.h"
#include "params/parameter.h"

// A path such as "sets/intro.v2.wav" gives "intro".
QString fileBaseName(const QString &path)
{
    return QFileInfo(path).baseName();
}

FlagWidget::FlagWidget(QWidget *host, Parameter *parameter)
    : QWidget(host)
    , IParameterWidget(host, parameter)
{
    caption = parameter ? parameter->name() : QString();
    checkBox = new QCheckBox(caption, this);
    checkBox->setFocusPolicy(Qt::NoFocus);
    checkBox->setFixedHeight(22);
    connect(this, &FlagWidget::click, this, &FlagWidget::onClick);
    if (parameter) {
        // The box is set before its toggled signal is connected, so loading the value does not
        // write it back.
        checkBox->setChecked(parameter->toBool());
        connect(parameter, &Parameter::valueChange, this, &FlagWidget::parameterChanged);
    }
    connect(checkBox, &QCheckBox::toggled, this, &FlagWidget::onClick);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(checkBox);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(22);
    setEnabled(!(parameter && parameter->isReadOnly()));
}

// Writes the box's state to the parameter, with this widget's own signals blocked for the time of
// the write. The block doubles as a mark: parameterChanged returns when it sees it.
void FlagWidget::onClick()
{
    if (!m_detached && m_parameter) {
        const bool was = blockSignals(true);
        m_parameter->setValue(checkBox->isChecked());
        // The earlier block state is restored before valueChange is emitted; otherwise no listener
        // would hear it. That signal goes out even when there is no parameter to write.
        blockSignals(was);
    }
    emit valueChange(this);
}

void FlagWidget::parameterChanged()
{
    if (m_detached || !m_parameter || signalsBlocked())
        return;
    // Without the blocker, setChecked would emit toggled, and onClick would write the value back
    // and report it as user input.
    const QSignalBlocker quiet(checkBox);
    checkBox->setChecked(m_parameter->toBool());
}

void FlagWidget::setReadOnly(bool readOnly)
{
    readOnlyFlag = readOnly;
    checkBox->setEnabled(!readOnly);
}

// Read-only holds if either this editor or its parameter says so; setReadOnly(false) cannot lift
// the parameter's own setting.
bool FlagWidget::isReadOnly()
{
    return readOnlyFlag || (m_parameter && m_parameter->isReadOnly());
}

namespace {

// One replacement chooser shared by all file editors, created on first use and empty until
// setChooser fills it.
FileSelectWidget::Chooser &chooser()
{
    static FileSelectWidget::Chooser c;
    return c;
}

} // namespace

void FileSelectWidget::setChooser(Chooser c)
{
    chooser() = std::move(c);
}

FileSelectWidget::FileSelectWidget(QWidget *host, Parameter *parameter, const QString &fileFilter)
    : QWidget(host)
    , IParameterWidget(host, parameter)
    , filter(fileFilter)
{
    button = new QPushButton(tr("Select file"), this);
    button->setFixedHeight(24);
    connect(button, &QPushButton::clicked, this, &FileSelectWidget::onButtonClick);
    if (parameter) {
        connect(parameter, &Parameter::valueChange, this, &FileSelectWidget::parameterChanged);
        path = parameter->toString();
    }
    nameLabel = new QLabel(fileBaseName(path), this);
    nameLabel->setMargin(0);
    nameLabel->setWordWrap(true);
    nameLabel->setMaximumWidth(220);
    labelFont = nameLabel->font();
    labelFont.setPixelSize(10);
    nameLabel->setFont(labelFont);
    QPalette pal = nameLabel->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::WindowText, QColor(96, 96, 96));
    nameLabel->setPalette(pal);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button);
    layout->addWidget(nameLabel);
    layout->addSpacing(2);
    setFocusPolicy(Qt::NoFocus);
}

// Opens in the folder of the current file, or in the working directory when no file is set yet.
void FileSelectWidget::onButtonClick()
{
    const QString start = path.isEmpty() ? QDir::currentPath() : QFileInfo(path).absolutePath();
    const QString caption = tr("Open file...");
    const QString chosen = chooser() ? chooser()(this, caption, start, filter)
                                     : kovra::getOpenFileName(this, caption, start, filter);
    // An empty result means the choice was cancelled, so the old path stays.
    if (chosen.isEmpty())
        return;
    path = chosen;
    nameLabel->setText(fileBaseName(path));
    if (m_detached || !m_parameter)
        return;
    // The owner hears of a chosen file like of any other change.
    m_applying = true;
    // The path and label are already up to date, so parameterChanged skips the echo of this write
    // while the flag is set.
    m_parameter->setValue(path);
    m_applying = false;
}

void FileSelectWidget::parameterChanged()
{
    if (m_detached || !m_parameter || m_applying || signalsBlocked())
        return;
    path = m_parameter->toString();
    nameLabel->setText(fileBaseName(path));
}

void FileSelectWidget::setReadOnly(bool readOnly)
{
    readOnlyFlag = readOnly;
    button->setEnabled(!readOnly);
}

bool FileSelectWidget::isReadOnly()
{
    return readOnlyFlag || (m_parameter && m_parameter->isReadOnly());
}

LineEditWidget::LineEditWidget(const QString &text, QWidget *parent)
    : QLineEdit(text, parent)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

void LineEditWidget::enterEvent(QEvent *e)
{
    update();
    setCursor(Qt::IBeamCursor);
    QLineEdit::enterEvent(e);
}

void LineEditWidget::leaveEvent(QEvent *e)
{
    update();
    setCursor(Qt::ArrowCursor);
    QLineEdit::leaveEvent(e);
}

// While focused, the field takes every key event of the application's widgets. The release in
// focusOutEvent has to stay paired with this grab, or the other widgets would get no keys.
void LineEditWidget::focusInEvent(QFocusEvent *e)
{
    grabKeyboard();
    QLineEdit::focusInEvent(e);
}

void LineEditWidget::focusOutEvent(QFocusEvent *e)
{
    releaseKeyboard();
    QLineEdit::focusOutEvent(e);
}

void LineEditWidget::mousePressEvent(QMouseEvent *e)
{
    setFocus(Qt::MouseFocusReason);
    QLineEdit::mousePressEvent(e);
}

// The base class handles the key first, so on Return it emits editingFinished before the focus
// moves on.
void LineEditWidget::keyPressEvent(QKeyEvent *e)
{
    QLineEdit::keyPressEvent(e);
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        focusNextChild();
        // QLineEdit leaves Return unaccepted, and it would otherwise travel on to the parent
        // widget.
        e->accept();
        break;
    case Qt::Key_Escape:
        // The text is left as it is; restoring the old one is up to the receiver, as
        // DeckHeaderWidget does.
        emit cancelEdit();
        break;
    default:
        break;
    }
}

TextEditWidget::TextEditWidget(QWidget *host, Parameter *parameter)
    : QWidget(host)
    , IParameterWidget(host, parameter)
{
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QString name = parameter ? parameter->name() : QString();
    const QString description = parameter ? parameter->description() : QString();
    auto *label = new QLabel(name + QLatin1Char(':'), this);
    label->setFixedHeight(20);
    label->setStyleSheet(QStringLiteral("QLabel{color:#AAA;font-size: 14px;}"));
    label->setStatusTip(description);
    lineEdit = new LineEditWidget(parameter ? parameter->toString() : QString(), this);
    lineEdit->setFixedHeight(32);
    lineEdit->setReadOnly(parameter && parameter->isReadOnly());
    // The parameter's maximum is read as a length: 40 allows 40 characters and cuts a longer
    // initial text, and a negative number counts as 0.
    if (parameter)
        lineEdit->setMaxLength(qMax(0, parameter->maximum().toInt()));
    lineEdit->setStatusTip(description);
    layout->addWidget(label, 0, 0);
    layout->addWidget(lineEdit, 1, 0);
    // This is the label's 20 plus the line edit's 32, with no spacing or margins between.
    setFixedHeight(52);
    setFocusPolicy(Qt::ClickFocus);
    if (parameter)
        connect(parameter, &Parameter::valueChange, this, &TextEditWidget::externalChanging);
    connect(lineEdit, &QLineEdit::editingFinished, this, &TextEditWidget::editingFinished);
}

void TextEditWidget::externalChanging()
{
    if (m_detached || !m_parameter)
        return;
    const QString current = m_parameter->toString();
    // Setting the same text again would move the cursor and drop the selection, so an echo of the
    // user's own input is ignored.
    if (lineEdit->text() != current)
        lineEdit->setText(current);
}

// The parameter is written when the edit ends, by Return or loss of focus, and not at each key.
void TextEditWidget::editingFinished()
{
    if (m_detached || !m_parameter)
        return;
    m_parameter->setValue(lineEdit->text());
}

bool TextEditWidget::isReadOnly()
{
    return !isEnabled() || (m_parameter && m_parameter->isReadOnly());
}

void TextEditWidget::mousePressEvent(QMouseEvent *e)
{
    // A click beside the field, for example on the label, starts editing as well.
    lineEdit->setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(e);
}
