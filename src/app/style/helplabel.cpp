/*
 * Keeps a label's plain text beside the markup built from it, so the markup can be rebuilt in new
 * colours whenever the theme signals a style change.
 */
#include "app/style/helplabel.h"

#include "app/style/theme.h"

namespace kovra {

QString formatHelpText(const QString &text, const QColor &textColor)
{
    // Non-breaking spaces keep a margin that HTML would otherwise collapse.
    return QStringLiteral("<span style='background-color:") + theme::ControlDark.name()
           + QStringLiteral(";color:") + textColor.name() + QStringLiteral("'>&nbsp;")
           + text.toHtmlEscaped() + QStringLiteral("&nbsp;</span>");
}

HelpLabel::HelpLabel(QWidget *parent)
    : QLabel(parent)
{
    init();
}

HelpLabel::HelpLabel(const QString &text, QWidget *parent)
    : QLabel(parent), rawText(text)
{
    init();
    reformat();
}

void HelpLabel::init()
{
    setFont(theme::SmallFont);
    setFixedHeight(12);
    setAlignment(Qt::AlignCenter);
    setBackgroundRole(QPalette::Dark);
    setForegroundRole(QPalette::Midlight);
    setAutoFillBackground(true);
    setTextFormat(Qt::RichText);
    connect(COLORS::instance(), &COLORS::styleChanged, this, &HelpLabel::reformat);
}

void HelpLabel::setText(const QString &text)
{
    rawText = text;
    reformat();
}

void HelpLabel::reformat()
{
    // The base-class call must stay qualified: the setText of this class calls reformat, so it
    // would recurse without end.
    QLabel::setText(formatHelpText(rawText, palette().color(QPalette::Midlight)));
    update();
}

} // namespace kovra
