#include "app/ffglhostregistration.h"

#include "core/msglog.h"
#include "core/savefile.h"

#include <QBuffer>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace kovra {

namespace {

struct HostFile
{
    const char *name;
    const char *file;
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

bool addPluginDirectoryToVideoSection(const QString &hostName, const QString &path, const QString &folder,
                                      const RegistrationQuestion &ask)
{
    QByteArray content;
    if (!readAll(path, &content))
        return false;
    QXmlStreamReader reader(content);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.setAutoFormatting(true);
    bool inVideo = false, inDirectories = false, inserted = false, present = false, staleDropped = false,
         skipEnd = false, sawDirectories = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            writer.writeStartDocument();
            break;
        case QXmlStreamReader::EndDocument:
            writer.writeEndDocument();
            break;
        case QXmlStreamReader::StartElement: {
            const QStringRef name = reader.name();
            if (name == QLatin1String("video"))
                inVideo = true;
            if (inVideo) {
                if (name == QLatin1String("pluginDirectories") && !inserted) {
                    inDirectories = true;
                    sawDirectories = true;
                }
                if (name == QLatin1String("directory")) {
                    const QString entry = reader.attributes().value(QLatin1String("path")).toString();
                    if (entry.compare(folder, Qt::CaseInsensitive) == 0) {
                        present = true;
                    } else if (isStale(entry, folder)) {
                        staleDropped = true;
                        skipEnd = true;
                        break;
                    }
                }
            }
            writer.writeStartElement(reader.namespaceUri().toString(), name.toString());
            writer.writeAttributes(reader.attributes());
            break;
        }
        case QXmlStreamReader::EndElement:
            if (inDirectories && !inserted && reader.name() == QLatin1String("pluginDirectories")) {
                if (!present) {
                    writer.writeEmptyElement(QStringLiteral("directory"));
                    writer.writeAttribute(QStringLiteral("path"), folder);
                }
                inserted = true;
                inVideo = false;
            }
            if (skipEnd)
                skipEnd = false;
            else
                writer.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            if (!skipEnd && !reader.isWhitespace())
                writer.writeCharacters(reader.text().toString());
            break;
        case QXmlStreamReader::Comment:
            writer.writeComment(reader.text().toString());
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        return false;
    // Without a list of folders nothing can be registered: the file stays as it is.
    if (!sawDirectories)
        return false;
    if (present && !staleDropped)
        return false;
    if (!present) {
        kMsg().noquote() << "Found: " + hostName + " [config:" + path + "]";
        if (!ask(hostName))
            return false;
    }
    return saveConfig(path, buffer.data().trimmed());
}

bool addPluginDirectoryToParamStrings(const QString &hostName, const QString &path, const QString &folder,
                                      const RegistrationQuestion &ask)
{
    QByteArray content;
    if (!readAll(path, &content))
        return false;
    QDomDocument document;
    // A file that does not parse is left as it is.
    if (!document.setContent(content))
        return false;
    QDomElement engine = document.firstChildElement(QStringLiteral("Arena")).firstChildElement(QStringLiteral("VideoEngine"));
    if (engine.isNull())
        engine = document.firstChildElement(QStringLiteral("Avenue")).firstChildElement(QStringLiteral("VideoEngine"));
    if (engine.isNull()) {
        qDebug() << "Cannot find VideoEngine tag";
        return false;
    }
    kMsg().noquote() << "Found: " + hostName + " [config:" + path + "]";
    QDomElement params = engine.firstChildElement(QStringLiteral("Params"));
    if (params.isNull()) {
        qDebug() << "Cannot find Params tag";
        params = document.createElement(QStringLiteral("Params"));
        params.setAttribute(QStringLiteral("name"), QStringLiteral("Params"));
        engine.appendChild(params);
    }
    const auto newList = [&] {
        QDomElement list = document.createElement(QStringLiteral("ParamStrings"));
        list.setAttribute(QStringLiteral("name"), QStringLiteral("PluginDirectories"));
        params.appendChild(list);
        return list;
    };
    if (params.firstChildElement(QStringLiteral("ParamStrings")).isNull())
        newList();
    QDomElement directories;
    const QDomNodeList lists = params.elementsByTagName(QStringLiteral("ParamStrings"));
    for (int i = 0; i < lists.size(); ++i) {
        const QDomElement e = lists.at(i).toElement();
        if (e.attribute(QStringLiteral("name")).toLower() == QLatin1String("plugindirectories"))
            directories = e;
    }
    if (directories.isNull())
        directories = newList();
    bool present = false;
    QDomElement stale;
    for (QDomElement child = directories.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString value = child.attribute(QStringLiteral("value"));
        if (value.compare(folder, Qt::CaseInsensitive) == 0)
            present = true;
        else if (isStale(value, folder))
            stale = child;
    }
    if (present)
        return true;
    if (!ask(hostName))
        return false;
    if (!stale.isNull()) {
        stale.setAttribute(QStringLiteral("value"), folder);
    } else {
        QDomElement value = document.createElement(QStringLiteral("Value"));
        value.setAttribute(QStringLiteral("value"), folder);
        directories.appendChild(value);
    }
    return saveConfig(path, document.toByteArray(4));
}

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
