/*
 * Enters a plug-in folder into the XML settings of the listed host programs found below a
 * documents folder. registerInHostFiles goes through the hosts and picks one of two editing
 * functions, as the hosts use two layouts. Both functions load the file as text, walk it with
 * SpanReader just to learn character offsets, and hand Splice edits to saveSpliced, so the XML is
 * not written anew from a parsed tree. An entry is added or changed only after the
 * RegistrationQuestion said yes, and a file that does not parse is not written.
 */
#include "app/ffglhostregistration.h"

#include "core/msglog.h"
#include "core/savefile.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <vector>

namespace kovra {

namespace {

struct HostFile
{
    const char *name;
    const char *file;
    // Selects the layout with nested ParamStrings lists; registerInHostFiles also appends "64" to
    // the folder for these hosts.
    bool paramStrings;
};

constexpr HostFile kHosts[] = {
    {"Resolume Avenue 3", "/Resolume Avenue 3/preferences/config.xml", false},
    {"Resolume Avenue 4", "/Resolume Avenue 4/preferences/config.xml", false},
    {"Resolume Arena 4", "/Resolume Arena 4/preferences/config.xml", false},
    {"Resolume Avenue 5", "/Resolume Avenue 5/preferences/config.xml", false},
    {"Resolume Arena 5", "/Resolume Arena 5/preferences/config.xml", false},
    {"Resolume Avenue 6", "/Resolume Avenue 6/Preferences/config.xml", true},
    {"Resolume Arena 6", "/Resolume Arena 6/Preferences/config.xml", true},
};

// An entry is stale when it mentions "kovra" but is another path than `folder`, both without
// regard to case. For the folder "C:/Kovra/ffgl", "D:/old/KOVRA" is stale while "c:/kovra/FFGL" is
// the same folder.
bool isStale(const QString &entry, const QString &folder)
{
    return entry.compare(folder, Qt::CaseInsensitive) != 0 && entry.contains(QLatin1String("kovra"), Qt::CaseInsensitive);
}

// The host's own settings live in this file: a failed write must leave the old one whole.
bool saveConfig(const QString &path, const QByteArray &content)
{
    if (!kovra::saveWhole(path, content)) {
        kWarn().noquote() << "Unable to save the config file:" << path;
        return false;
    }
    return true;
}

bool readAll(const QString &path, QByteArray *content)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    *content = file.readAll();
    return true;
}

} // namespace

// In init mode the answer is yes without any window. Otherwise a modal box blocks the caller for
// each host asked about, and anything but Ok counts as no.
RegistrationQuestion registrationQuestion(bool initMode)
{
    if (initMode)
        return [](const QString &) { return true; };
    return [](const QString &hostName) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Initialization..."),
                        QStringLiteral("Found ") + hostName + QStringLiteral(". ") +
                            QStringLiteral("\nDo you want to register KOVRA 2 FFGL plug-in for this application?"),
                        QMessageBox::Ok | QMessageBox::Ignore);
        box.setDefaultButton(QMessageBox::NoButton);
        return box.exec() == QMessageBox::Ok;
    };
}

namespace {

// A host file as text, so that edits land at the reader's character offsets
// and everything around them goes back byte for byte.
struct HostText
{
    QByteArray bom;
    QString text;
};

bool readHostText(const QString &path, HostText *out)
{
    QByteArray bytes;
    if (!readAll(path, &bytes))
        return false;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        out->bom = bytes.left(3);
        bytes.remove(0, 3);
    }
    // Invalid bytes decode to a replacement character that encodes differently: a lone 0xE9 would
    // come back as three bytes. The comparison below catches this before such a file is rewritten.
    out->text = QString::fromUtf8(bytes);
    // Only UTF-8 goes back unchanged from the text.
    if (out->text.toUtf8() != bytes) {
        kWarn().noquote() << "The host file is not UTF-8, left as it is:" << path;
        return false;
    }
    return true;
}

// Replaces the characters from `from` up to, not including, `to`. Equal offsets insert, an empty
// text deletes. Offsets count in the unedited text without its byte order mark.
struct Splice
{
    qint64 from;
    qint64 to;
    QString text;
};

bool saveSpliced(const QString &path, const HostText &file, std::vector<Splice> edits)
{
    // Working from the back keeps the offsets of the remaining edits valid. With a deletion of 40
    // to 60 and an insertion at 60, the insertion is made first and the deletion then ends right
    // before it; the other way round the insertion would land 20 characters too late. The ranges
    // must not overlap.
    std::sort(edits.begin(), edits.end(), [](const Splice &a, const Splice &b) { return a.from > b.from; });
    QString text = file.text;
    for (const Splice &e : edits)
        text.replace(int(e.from), int(e.to - e.from), e.text);
    return saveConfig(path, file.bom + text.toUtf8());
}

// The value ends up between double quotes, so quotes, ampersands and angle brackets must become
// entities: "R&D" is written as "R&amp;D".
QString escapedAttribute(const QString &value)
{
    return value.toHtmlEscaped();
}

// One element of the file as the reader met it.
struct ElementSpan
{
    qint64 start = -1;    // its start tag
    qint64 startEnd = -1; // after its start tag
    qint64 endTag = -1;   // where its end tag begins (startEnd when it has none)
    QString name;
    QString childIndent;  // the white space before its first child element
    QString closingSpace; // the white space before its end tag
    bool selfClosed = false; // <name .../>
    bool found() const { return start >= 0; }
};

// Reads the file token by token, with each token's span in the text.
class SpanReader
{
public:
    explicit SpanReader(const QString &text)
        : m_reader(text)
        , m_text(text)
    {
    }
    // Steps to the next token, which begins where the previous one ended. It returns false at the
    // end of the document and also on a parse error, so callers must check hasError() after their
    // loop before they use the spans.
    bool next()
    {
        if (m_reader.atEnd())
            return false;
        // This has to be asked before readNext(), since isWhitespace() speaks of the reader's
        // current token.
        const bool wasSpace = m_token == QXmlStreamReader::Characters && m_reader.isWhitespace();
        m_spaceBefore = wasSpace ? m_text.mid(int(m_start), int(m_end - m_start)) : QString();
        // Without white space this is the start of the new token. In "<a>\n  <b/>" the tag of b
        // starts at 6 and its white space at 3.
        m_spaceStart = wasSpace ? m_start : m_end;
        m_start = m_end;
        m_token = m_reader.readNext();
        m_end = m_reader.characterOffset();
        // Character data ends where the reader saw the next tag's '<'.
        if (m_token == QXmlStreamReader::Characters && !m_reader.isCDATA() && m_end > m_start
            && m_text.at(int(m_end - 1)) == QLatin1Char('<'))
            --m_end;
        // The depth drops in leave(), not here, so an element's start and end tags both see the
        // same value; the root has depth 1.
        if (m_token == QXmlStreamReader::StartElement)
            ++m_depth;
        return m_token != QXmlStreamReader::Invalid;
    }
    // Call after next() handled an end element.
    void leave()
    {
        if (m_token == QXmlStreamReader::EndElement)
            --m_depth;
    }
    QXmlStreamReader &reader() { return m_reader; }
    QXmlStreamReader::TokenType token() const { return m_token; }
    qint64 start() const { return m_start; }
    qint64 end() const { return m_end; }
    int depth() const { return m_depth; }
    // The white space token right before this one, if it was one.
    const QString &spaceBefore() const { return m_spaceBefore; }
    qint64 spaceStart() const { return m_spaceStart; }

    void openSpan(ElementSpan *span) const
    {
        span->start = m_start;
        span->startEnd = m_end;
        span->endTag = -1;
        span->name = m_reader.qualifiedName().toString();
        span->childIndent.clear();
        span->closingSpace.clear();
        span->selfClosed = false;
    }
    // Must run while the child's start tag is the current token. The first white space that is not
    // empty is kept, so a first child without any leaves the choice to a later one.
    void noteChild(ElementSpan *parent) const
    {
        if (parent->childIndent.isEmpty())
            parent->childIndent = m_spaceBefore;
    }
    void closeSpan(ElementSpan *span) const
    {
        // The reader reports "<a/>" as a start and an end element that finish at the same offset,
        // while "<a></a>" finishes later.
        span->selfClosed = m_end == span->startEnd;
        // For an element with a separate end tag, the offset lies before the white space leading
        // to that tag, so a new child follows the last one and the closing indent stays in place.
        // In "<a>\n  <b/>\n</a>" it is 10, not 11.
        span->endTag = span->selfClosed ? m_end : (m_spaceBefore.isEmpty() ? m_start : m_spaceStart);
        span->closingSpace = m_spaceBefore;
    }

private:
    QXmlStreamReader m_reader;
    // A reference, not a copy: the text given to the constructor must outlive the reader and stay
    // unchanged meanwhile.
    const QString &m_text;
    QXmlStreamReader::TokenType m_token = QXmlStreamReader::NoToken;
    qint64 m_start = 0, m_end = 0, m_spaceStart = 0;
    QString m_spaceBefore;
    int m_depth = 0;
};

// Adds `content` as the last child of `parent`, one child's indent before it.
Splice appendChild(const QString &text, const ElementSpan &parent, const QString &content)
{
    if (parent.selfClosed) {
        // <name .../> becomes <name ...>content</name>.
        const QString tag = text.mid(int(parent.start), int(parent.startEnd - parent.start));
        // The last match is the tag's own end, as an attribute value may contain "/>" too. For
        // "<Params/>" at offset 0 the characters 7 to 9 are replaced, which gives "<Params>", the
        // content and "</Params>".
        const int slash = tag.lastIndexOf(QLatin1String("/>"));
        return {parent.start + slash, parent.startEnd,
                QStringLiteral(">") + content + QStringLiteral("</") + parent.name + QLatin1Char('>')};
    }
    // A parent without child elements lends the white space before its end tag: "<a>\n</a>"
    // becomes "<a>\n<b/>\n</a>".
    const QString indent = parent.childIndent.isEmpty() ? parent.closingSpace : parent.childIndent;
    return {parent.endTag, parent.endTag, indent + content};
}

} // namespace

// Edits the first pluginDirectories list met after a video start tag: stale entries are cut out
// and the folder is appended if it is missing. Returns true only when the file was saved, so an
// entry already in place gives false, as do a refusal and a failure.
bool addPluginDirectoryToVideoSection(const QString &hostName, const QString &path, const QString &folder,
                                      const RegistrationQuestion &ask)
{
    HostText file;
    if (!readHostText(path, &file))
        return false;
    SpanReader in(file.text);
    std::vector<Splice> edits;
    ElementSpan directories;
    bool inVideo = false, inDirectories = false, inserted = false, present = false, staleDropped = false;
    // While dropDepth is not 0 the reader is inside a stale entry. Elements nested in it are
    // ignored, and the end tag at that same depth completes the cut.
    int dropDepth = 0, directoriesDepth = 0;
    qint64 dropFrom = 0;
    while (in.next()) {
        QXmlStreamReader &reader = in.reader();
        if (in.token() == QXmlStreamReader::StartElement) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("video"))
                inVideo = true;
            if (inVideo && name == QLatin1String("pluginDirectories") && !inserted && !inDirectories) {
                inDirectories = true;
                directoriesDepth = in.depth();
                in.openSpan(&directories);
            } else if (inDirectories && !dropDepth && name == QLatin1String("directory")) {
                // The indent is noted before the entry is judged, so a list whose only entry is
                // stale still passes its indent on to the new one.
                if (in.depth() == directoriesDepth + 1)
                    in.noteChild(&directories);
                const QString entry = reader.attributes().value(QLatin1String("path")).toString();
                if (entry.compare(folder, Qt::CaseInsensitive) == 0) {
                    present = true;
                } else if (isStale(entry, folder)) {
                    staleDropped = true;
                    dropDepth = in.depth();
                    // The entry goes with the white space that led up to it.
                    dropFrom = in.spaceBefore().isEmpty() ? in.start() : in.spaceStart();
                }
            } else if (inDirectories && !dropDepth && in.depth() == directoriesDepth + 1) {
                in.noteChild(&directories);
            }
        } else if (in.token() == QXmlStreamReader::EndElement) {
            if (dropDepth && in.depth() == dropDepth) {
                edits.push_back({dropFrom, in.end(), QString()});
                dropDepth = 0;
            } else if (inDirectories && !inserted && reader.name() == QLatin1String("pluginDirectories")) {
                in.closeSpan(&directories);
                inserted = true;
                inVideo = false;
                inDirectories = false;
            }
            in.leave();
        }
    }
    if (in.reader().hasError())
        return false;
    // Without a list of folders nothing can be registered: the file stays as it is.
    if (!directories.found() || directories.endTag < 0)
        return false;
    if (present && !staleDropped)
        return false;
    // When the folder is listed already, stale entries are removed without a question. When it is
    // not, a refusal leaves them in the file as well.
    if (!present) {
        kMsg().noquote() << "Found: " + hostName + " [config:" + path + "]";
        if (!ask(hostName))
            return false;
        edits.push_back(appendChild(file.text, directories,
                                    QStringLiteral("<directory path=\"") + escapedAttribute(folder) +
                                        QStringLiteral("\"/>")));
    }
    return saveSpliced(path, file, edits);
}

// Walks from the Arena or Avenue root to VideoEngine, its Params child and the PluginDirectories
// list, then adds whatever level is missing, replaces a stale value or appends a new one. Unlike
// the video variant it returns true for a folder that is already listed.
bool addPluginDirectoryToParamStrings(const QString &hostName, const QString &path, const QString &folder,
                                      const RegistrationQuestion &ask)
{
    HostText file;
    if (!readHostText(path, &file))
        return false;
    SpanReader in(file.text);
    ElementSpan engine, params, list, stale;
    bool rootKnown = false, directList = false, present = false;
    int engineDepth = 0, paramsDepth = 0, listDepth = 0;
    bool inEngine = false, inParams = false, inList = false;
    while (in.next()) {
        QXmlStreamReader &reader = in.reader();
        if (in.token() == QXmlStreamReader::StartElement) {
            const QStringRef name = reader.name();
            const int depth = in.depth();
            if (depth == 1) {
                rootKnown = name == QLatin1String("Arena") || name == QLatin1String("Avenue");
            } else if (rootKnown && depth == 2 && !engine.found() && name == QLatin1String("VideoEngine")) {
                in.openSpan(&engine);
                inEngine = true;
                engineDepth = depth;
            } else if (inEngine && depth == engineDepth + 1) {
                in.noteChild(&engine);
                if (!params.found() && name == QLatin1String("Params")) {
                    in.openSpan(&params);
                    inParams = true;
                    paramsDepth = depth;
                }
            }
            // inParams may have been set just above by this very tag; the depth test keeps Params
            // itself out of the search for lists.
            if (inParams && depth > paramsDepth) {
                if (depth == paramsDepth + 1)
                    in.noteChild(&params);
                if (name == QLatin1String("ParamStrings")) {
                    // A ParamStrings of any name directly below Params sets this. Without one, a
                    // new list is added even if a matching list was found deeper down.
                    directList = directList || depth == paramsDepth + 1;
                    if (reader.attributes().value(QLatin1String("name")).toString().toLower()
                        == QLatin1String("plugindirectories")) {
                        // The last such list is the one the host reads.
                        in.openSpan(&list);
                        // What was learned from an earlier list must not decide about this one.
                        stale = ElementSpan();
                        present = false;
                        inList = true;
                        listDepth = depth;
                    }
                } else if (inList && depth == listDepth + 1) {
                    in.noteChild(&list);
                    const QString value = reader.attributes().value(QLatin1String("value")).toString();
                    // Of several stale entries the last one is remembered, and just its start tag
                    // is used later, so its span is never closed.
                    if (value.compare(folder, Qt::CaseInsensitive) == 0)
                        present = true;
                    else if (isStale(value, folder))
                        in.openSpan(&stale);
                }
            }
        } else if (in.token() == QXmlStreamReader::EndElement) {
            // Depth and flag together identify the element, so no names are compared. The three
            // depths differ, hence an end tag closes at most one span.
            const int depth = in.depth();
            if (inList && depth == listDepth) {
                in.closeSpan(&list);
                inList = false;
            } else if (inParams && depth == paramsDepth) {
                in.closeSpan(&params);
                inParams = false;
            } else if (inEngine && depth == engineDepth) {
                in.closeSpan(&engine);
                inEngine = false;
            }
            in.leave();
        }
    }
    // A file that does not parse is left as it is.
    if (in.reader().hasError())
        return false;
    if (!engine.found()) {
        qDebug() << "Cannot find VideoEngine tag";
        return false;
    }
    kMsg().noquote() << "Found: " + hostName + " [config:" + path + "]";
    const QString value = QStringLiteral("<Value value=\"") + escapedAttribute(folder) + QStringLiteral("\"/>");
    const QString newList = QStringLiteral("<ParamStrings name=\"PluginDirectories\">") + value +
                            QStringLiteral("</ParamStrings>");
    if (!params.found()) {
        qDebug() << "Cannot find Params tag";
        if (!ask(hostName))
            return false;
        return saveSpliced(path, file,
                           {appendChild(file.text, engine,
                                        QStringLiteral("<Params name=\"Params\">") + newList +
                                            QStringLiteral("</Params>"))});
    }
    // No list of ours, or none directly below the parameters: a new one.
    if (!directList || !list.found()) {
        if (!ask(hostName))
            return false;
        return saveSpliced(path, file, {appendChild(file.text, params, newList)});
    }
    // Tested before the question, so a host that is already set up does not prompt again; a stale
    // entry beside the right one stays.
    if (present)
        return true;
    if (!ask(hostName))
        return false;
    if (stale.found()) {
        // Only the stale entry's value changes.
        static const QRegularExpression attribute(QStringLiteral("(\\svalue\\s*=\\s*)(\"[^\"]*\"|'[^']*')"));
        const QString tag = file.text.mid(int(stale.start), int(stale.startEnd - stale.start));
        const QRegularExpressionMatch m = attribute.match(tag);
        if (!m.hasMatch())
            return false;
        // Group 2 includes the quotes, so a value in single quotes is replaced together with them.
        // For "<Value value='C:/old/kovra'/>" at offset 200 the group starts at 13 and is 14 long,
        // and the edit covers 213 to 227.
        const qint64 from = stale.start + m.capturedStart(2);
        return saveSpliced(path, file,
                           {{from, from + m.capturedLength(2),
                             QLatin1Char('"') + escapedAttribute(folder) + QLatin1Char('"')}});
    }
    return saveSpliced(path, file, {appendChild(file.text, list, value)});
}

// A host without a config file is passed over without a question. The results are not looked at,
// so a refusal or failure for one host does not keep the others from being handled.
void registerInHostFiles(const QString &documents, const QString &folder, const RegistrationQuestion &ask)
{
    kMsg().noquote() << "Kovra FFGL path: " + folder;
    for (const HostFile &host : kHosts) {
        const QString path = documents + QLatin1String(host.file);
        if (!QFileInfo::exists(path))
            continue;
        const QString target = host.paramStrings ? folder + QStringLiteral("64") : folder;
        if (host.paramStrings)
            addPluginDirectoryToParamStrings(QLatin1String(host.name), path, target, ask);
        else
            addPluginDirectoryToVideoSection(QLatin1String(host.name), path, target, ask);
    }
}

} // namespace kovra
