#pragma once
#include <QLabel>

namespace kovra {

// A one-line section caption drawn as a span in the theme colours.
class HelpLabel : public QLabel
{
    Q_OBJECT
public:
    explicit HelpLabel(QWidget *parent = nullptr);
    explicit HelpLabel(const QString &text, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString rawText;

private:
    void init();
    void reformat();
};

// The span markup of a hint; the hint is escaped, so names taken from files or
// typed by the user show as they are and cannot inject markup.
QString formatHelpText(const QString &text, const QColor &textColor);

} // namespace kovra
