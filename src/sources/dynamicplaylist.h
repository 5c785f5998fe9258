#pragma once
#include <QList>
#include <QString>

namespace kovra {

// One clip line of a dynamic playlist text.
struct PlaylistLine
{
    // Upper-cased: "V" movie, "I" image, "A" audio, or anything else.
    QString type;
    // Absolute for the three known types, else as written.
    QString path;
    QString parameter;
    bool hasParameter = false;

    // The sources factory's type id of the line's kind; 0 for other kinds.
    int sourceType() const;
    bool operator==(const PlaylistLine &o) const
    {
        return type == o.type && path == o.path && parameter == o.parameter && hasParameter == o.hasParameter;
    }
};

// The lines of `text` that belong to the deck whose section is `section`
// ("DECK1" for the first deck): the lines before the first header when there
// are any, else those under the deck's own headers. Relative paths are taken
// from `folder`; malformed lines are left out.
QList<PlaylistLine> dynamicPlaylistLines(const QString &text, const QString &section, const QString &folder);

// The section name of the deck at console position `number` (0-based).
QString dynamicPlaylistSection(int number);

} // namespace kovra
