/*
 * Edits an IPv4 address as four line edits that behave like one field. Key presses of every field
 * pass through eventFilter, which moves the focus at the field edges, reports Return as a commit
 * and announces other keys through signalTextChanging. That signal comes back queued to
 * slotTextChanging, which advances to the next field once three digits are in. Leaving the group
 * commits through slotTextFocusChanged, so listeners need only signalIPChange and then getIP.
 */
#include "devices/artnet/ipeditwidget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "core/msglog.h"

Q_DECLARE_METATYPE(QLineEdit *)

void IPItemValidator::fixup(QString &input) const
{
    // QLineEdit calls this when editing ends on text the validator does not accept. Without the
    // "0" an emptied field would stay unacceptable and editingFinished would not be emitted.
    if (input.isEmpty())
        input = QStringLiteral("0");
}

IPEditWidget::IPEditWidget(QWidget *parent) : QFrame(parent)
{
    // The queued connection below has to copy its QLineEdit pointer into an event, which needs the
    // type registered.
    qRegisterMetaType<QLineEdit *>("QLineEdit*");
    setFrameShape(QFrame::NoFrame);
    setFrameShadow(QFrame::Plain);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            auto *dot = new QLabel(QStringLiteral("."), this);
            dot->setBackgroundRole(QPalette::Button);
            dot->setAutoFillBackground(true);
            dot->setPalette(QApplication::palette());
            layout->addWidget(dot, 0);
        }
        auto *edit = new QLineEdit(this);
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::editingFinished, this, &IPEditWidget::slotTextFocusChanged);
        edit->setPalette(QApplication::palette());
        layout->addWidget(edit, 1);
        edit->setFrame(false);
        edit->setAlignment(Qt::AlignCenter);
        QFont font = edit->font();
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
        edit->setFont(font);
        edit->setValidator(new IPItemValidator(0, 255, edit));
        m_fields[i] = edit;
    }
    setMaximumWidth(120);
    // Queued because the filter sees a key before the line edit does: a direct call would still
    // find the old text and cursor.
    connect(this, &IPEditWidget::signalTextChanging, this, &IPEditWidget::slotTextChanging, Qt::QueuedConnection);
}

QString IPEditWidget::getIP() const
{
    QStringList parts;
    for (QLineEdit *e : m_fields)
        parts << e->text();
    return parts.join(QLatin1Char('.'));
}

void IPEditWidget::setIP(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    // Text such as "10.0.0" gives three parts and leaves all four fields as they were.
    if (parts.size() != 4) {
        kWarn() << "Failed set wrong IP format";
        return;
    }
    for (int i = 0; i < 4; ++i)
        m_fields[i]->setText(parts[i]);
}

bool IPEditWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        int i = 0;
        // i ends at 4 when the watched object is none of the fields.
        while (i < 4 && m_fields[i] != watched)
            ++i;
        if (i < 4) {
            QLineEdit *edit = m_fields[i];
            switch (static_cast<QKeyEvent *>(event)->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                emit signalIPChange();
                break;
            case Qt::Key_Left:
                if (edit->cursorPosition() == 0 && i != 0) {
                    m_fields[i - 1]->setFocus();
                    m_fields[i - 1]->setCursorPosition(m_fields[i - 1]->text().size());
                }
                break;
            case Qt::Key_Right:
                if ((edit->text().isEmpty() || edit->cursorPosition() == edit->text().size()) && i != 3) {
                    m_fields[i + 1]->setFocus();
                    m_fields[i + 1]->setCursorPosition(0);
                }
                break;
            default:
                emit signalTextChanging(edit);
                break;
            }
        }
    }
    return QFrame::eventFilter(watched, event);
}

void IPEditWidget::slotTextChanging(QLineEdit *edit)
{
    // The last field is left out, having no successor. Typing 2 after "19" gives size 3 and cursor
    // 3, so the next field is selected and the next digit replaces its content.
    for (int i = 0; i < 3; ++i) {
        if (m_fields[i] != edit)
            continue;
        if (edit->text().size() == 3 && edit->cursorPosition() == 3) {
            m_fields[i + 1]->setFocus();
            m_fields[i + 1]->selectAll();
        }
        return;
    }
}

void IPEditWidget::slotTextFocusChanged()
{
    // When the focus only moves to a sibling, that sibling already has it here, so nothing is
    // committed. Return also keeps the focus, and eventFilter has emitted the signal for it.
    for (QLineEdit *e : m_fields)
        if (e->hasFocus())
            return;
    emit signalIPChange();
}
