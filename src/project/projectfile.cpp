/*
 * Writes a project as one byte stream and reads it back, for project files and undo points alike.
 * A file is the magic string, a version and a body; the body holds a header, the background image
 * name, the sources, the element records and the properties, and `save`, `checkBody` and
 * `restoreBody` must agree on that order. Loading has two passes: the check reads everything into
 * a scratch context while the open project stays as it is, then the project is cleared and adopts
 * the elements already read. Undo points leave out sources and properties, so they need the
 * matching flags when read.
 */
#include "project/projectfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QtEndian>
#include <optional>

#include "core/datastream.h"
#include "core/msglog.h"
#include "core/savefile.h"
#include "core/streamcount.h"
#include "geometry/area.h"
#include "geometry/groupprimitives.h"
#include "geometry/kinectgroup.h"
#include "geometry/maskbase.h"
#include "project/elementkinds.h"
#include "project/historystack.h"
#include "project/project.h"
#include "project/projectsources.h"
#include "core/workcontext.h"

namespace projectfile {

// Seven little-endian 32-bit fields make the 28 bytes of kHeaderSize, whatever the byte order of
// the stream around them; width, the sixth field, sits at offset 20. `fromBytes` lists the fields
// in the same order, so a change to one needs the other.
QByteArray FileHeader::toBytes() const
{
    QByteArray b(28, '\0');
    const qint32 fields[] = {size, nextElementId, elementCount, reserved, qint32(flags), width, height};
    for (int i = 0; i < 7; ++i)
        qToLittleEndian<qint32>(fields[i], b.data() + 4 * i);
    return b;
}

FileHeader FileHeader::fromBytes(const QByteArray &bytes)
{
    FileHeader h;
    qint32 *fields[] = {&h.size, &h.nextElementId, &h.elementCount, &h.reserved,
                        reinterpret_cast<qint32 *>(&h.flags), &h.width, &h.height};
    // A field is taken only when all four of its bytes are there: 10 bytes fill `size` and
    // `nextElementId`, and the rest keep their initial values.
    for (int i = 0; i < 7; ++i)
        if (4 * i + 4 <= bytes.size())
            *fields[i] = qFromLittleEndian<qint32>(bytes.constData() + 4 * i);
    return h;
}

// A context of its own for reading elements away from the open project. The function given to it
// answers the fallback for any key, so no setting of the real project reaches what is read.
std::unique_ptr<WorkContext> scratchContext()
{
    return std::make_unique<WorkContext>([](const QString &, const QVariant &fallback) { return fallback; });
}

CheckedBody::CheckedBody() = default;
// The elements point at the scratch context held beside them, so they go first, whatever order the
// members are declared in.
CheckedBody::~CheckedBody() { elements.clear(); }

} // namespace projectfile

using projectfile::FileHeader;

namespace {

const QString kProjectFolderKey = QStringLiteral("projectfolder");
const char *const kHeaderWarning = "Project::restore - len != sizeof(fileHeader)";
// An element record takes at least its type and its own header's length.
constexpr qint64 kMinElementRecord = 2 + 4;

// Option members in the order of their flag bits; bit 15 (canvasUpdating)
// is written but never read back.
constexpr int kReadOptionBits = 15;
// Milliseconds, counted from the end of `restoreBody`.
constexpr int kRestoreQuietMs = 2000;

QString corruptMessage()
{
    return Project::tr("The project loading is failed, the project file is corrupted or unknown file format.");
}

// Why an element record did not read, when it holds a part this version
// knows but cannot read yet; empty otherwise.
QString unreadablePartMessage(const Element *e)
{
    // The cast gives null for elements that are not map primitives; they get the empty text, which
    // `checkBody` turns into the general message.
    const auto *primitive = dynamic_cast<const MapPrimitive *>(e);
    if (primitive && primitive->unreadableMaskType() == MaskBase::KinectKind)
        return Project::tr("The project loading is failed, it holds Kinect masks, which this version cannot read.");
    return QString();
}

QString newerMessage()
{
    return Project::tr("The project loading is failed, is saved in a newer version of KOVRA 2.");
}

// The magic as a QDataStream writes a QString: a 4-byte length, then two bytes per character. Five
// characters give 4 + 10 = 14 bytes, so with the 4-byte version a file's body starts at offset 18.
QByteArray encodedMagic()
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    kovra::pinStreamVersion(out);
    out << Project::magic();
    return bytes;
}

// Null without a context; QMutexLocker accepts that and locks nothing.
QMutex *renderMutexOf(WorkContext *context) { return context ? context->renderMutex() : nullptr; }

// A body's element count as the header gives it, refused when the bytes
// left cannot hold that many records.
bool elementCountFits(QDataStream &in, qint32 count)
{
    // The sign is tested before the cast, which would turn -1 into 4294967295. With a least record
    // of 6 bytes, 60 bytes left allow a count of 10 but not 11.
    return count >= 0 && kovra::countFits(in, quint32(count), kMinElementRecord);
}

// Reads a sources block into a factory of the scratch context and drops
// it; without the sources library nothing reads the block.
bool readSourcesAway(WorkContext *scratch, QDataStream &in, int version, QString *why = nullptr)
{
    // The reader's own answer is not enough: a block that ran past the end of the data shows in
    // the stream status.
    const auto &readAway = kovra::projectSourcesHooks().readAway;
    return readAway && readAway(scratch, in, version, why) && in.status() == QDataStream::Ok;
}

} // namespace

QString Project::magic() { return QStringLiteral("KVAP2"); }

void Project::notice(NoticeLevel level, const QString &title, const QString &text)
{
    emit userNotice(level, title, text);
}

// The position in the array is the bit number in saved files, so reordering it would change what
// existing projects mean. With only m_allowOutside (bit 0) and m_soloEdit (bit 2) on, the result
// is 1 + 4 = 5.
quint32 Project::optionFlags() const
{
    const bool bits[] = {m_allowOutside,  m_alwaysTop,          m_soloEdit,         m_part2Rules,
                         m_part3Rules,    m_part4Rules,         m_audioMute,        m_showMouse,
                         m_showVertices,  m_showGrid,           m_showLabels,       m_highlightSliceMode,
                         m_showSliceContent, m_showInfo,        m_showMode,         m_canvasUpdating};
    quint32 flags = 0;
    for (int i = 0; i < 16; ++i)
        if (bits[i])
            flags |= 1u << i;
    return flags;
}

// Same order as in `optionFlags`, without its last entry. Members are set directly, so no change
// signals go out.
void Project::setOptionFlags(quint32 flags)
{
    bool *bits[] = {&m_allowOutside, &m_alwaysTop,    &m_soloEdit,         &m_part2Rules,
                    &m_part3Rules,   &m_part4Rules,   &m_audioMute,        &m_showMouse,
                    &m_showVertices, &m_showGrid,     &m_showLabels,       &m_highlightSliceMode,
                    &m_showSliceContent, &m_showInfo, &m_showMode};
    for (int i = 0; i < kReadOptionBits; ++i)
        *bits[i] = (flags & (1u << i)) != 0;
}

// Writing ---------------------------------------------------------------------

void Project::save(QDataStream &stream, bool historyMode)
{
    // Undo points are taken through this method too; only a real save is announced.
    if (!historyMode)
        emit projectStartSave();
    // Children are included, not just the top level, and the count in the header must be that of
    // the records written below.
    const QList<Element *> all = orderedElements(false);
    FileHeader h;
    h.nextElementId = m_nextElementId;
    h.elementCount = all.size();
    h.flags = optionFlags();
    h.width = m_targetSize.width();
    h.height = m_targetSize.height();
    writeRawBlock(stream, h.toBytes());
    stream << m_backgroundImageFile;
    if (!historyMode) {
        if (ProjectSources *factory = kovra::projectSources(m_workContext))
            factory->store(stream);
        else
            stream << qint32(0); // an empty sources block keeps the body readable
    }
    for (const Element *e : all) {
        stream << quint16(e->objectType());
        e->save(stream);
    }
    // A history body ends with the last element. Reading it without NoSources and NoProperties
    // would look for blocks that were not written.
    if (historyMode)
        return;
    // These values live in members while the editor runs and are put into the current group just
    // before it is written; `restoreBody` reads the same keys back. The snapshots must likewise be
    // in the store before `store` runs.
    PropertyGroup *g = m_properties.current();
    g->values.insert(QStringLiteral("GVOL"), QVariant(m_globalVolume));
    g->values.insert(QStringLiteral("GOPCTY"), QVariant(m_globalFader));
    g->values.insert(QStringLiteral("CRNT_SS"), m_currentSnapshot);
    storeSnapshots();
    m_properties.store(stream);
}

bool Project::saveToFile(QFileDevice *device, bool rememberFolder)
{
    if (!device || !kovra::openForReplacing(device)) {
        kWarn() << "The project file cannot be opened for writing:"
                << (device ? QString(device->fileName() + QLatin1String(": ") + device->errorString()) : QString());
        notice(NoticeWarning, tr("Saving..."), tr("The project file saving is failed. Access deny."));
        return false;
    }
    // Nothing replaces the old file unless every byte reached the disk.
    QString why;
    const bool written = kovra::writeWhole(
        device,
        [this](QDataStream &out) {
            out << magic() << quint32(kNewProjectVersion);
            save(out, false);
        },
        &why);
    if (!written) {
        kWarn() << "Writing the project file" << device->fileName() << "is failed:" << why;
        notice(NoticeWarning, tr("Saving..."), tr("The project file saving is failed: %1").arg(why));
        return false;
    }
    // Reached only after a complete write, so a failed save leaves the file name, the folder and
    // the saved flag as they were. The name is set before the caption, which is read back from it.
    setLoadedFileName(device->fileName());
    if (rememberFolder && m_workContext)
        m_workContext->startupOptions().insert(kProjectFolderKey,
                                               QFileInfo(device->fileName()).absolutePath());
    m_untitled = false;
    m_saved = true;
    setCaption(loadedFileName());
    renewAutosaveFile();
    return true;
}

bool Project::saveToFile(const QString &path, bool rememberFolder)
{
    QSaveFile file(path);
    return saveToFile(&file, rememberFolder);
}

// Checking --------------------------------------------------------------------

Element *Project::createElement(WorkContext *context, quint16 type, QDataStream &stream, int version,
                                QString *why)
{
    // The element constructors read their own records and cannot report failure by a return value,
    // so callers must test the stream status after each call.
    switch (type) {
    case ObjectTypeArea:
        return new Area(context, stream, version);
    case ObjectTypeGroupPrimitives:
        return new GroupPrimitives(context, stream, version);
    case ObjectTypeKinectGroupPrimitives:
        return new KinectGroupPrimitives(context, stream, version);
    case ObjectTypeKinectSlice:
        return new KinectSlice(context, stream, version);
    default:
        // A null from a registered reader leaves `why` unchanged; `checkBody` then falls back to
        // the general message.
        if (const kovra::ElementKind *kind = kovra::elementKind(type); kind && kind->read)
            return kind->read(context, stream, version);
        if (why)
            *why = corruptMessage();
        return nullptr;
    }
}

// Reads into the project's own context, where `checkBody` uses a scratch one. An unknown type
// leaves its record unread in the stream, so the caller has to stop there.
Element *Project::restorePrimitiveByObjectType(quint16 type, QDataStream &stream, int version)
{
    Element *e = createElement(m_workContext, type, stream, version);
    if (!e)
        kMsg() << "restorePrimitiveByObjectType - unknow object type:" << type;
    return e;
}

bool Project::checkBody(const QByteArray &body, int version, int flags, QString *message,
                        projectfile::CheckedBody *kept)
{
    // Kept elements become the project's: their figures take names as a
    // load's do, and give them back when the bytes are refused.
    const kovra::RecordNumbering &numbering = kovra::recordNumbering();
    // Optional, so that the guard, when it is made at all, lasts until the function returns.
    std::optional<kovra::QuietRecordNumbers> quiet;
    if (!kept)
        quiet.emplace();
    const int figuresBefore = numbering.next ? numbering.next() : 0;
    // `detail` goes to the log and `text` to the user, an empty one standing for the general
    // message. It answers false so that each check can return it directly.
    auto refuse = [&](const QString &detail, const QString &text) {
        kWarn() << "Project body refused:" << detail;
        if (kept && numbering.reset)
            numbering.reset(figuresBefore);
        if (message)
            *message = text.isEmpty() ? corruptMessage() : text;
        return false;
    };
    std::unique_ptr<WorkContext> scratch = projectfile::scratchContext();
    QDataStream in(body);
    kovra::pinStreamVersion(in);
    QByteArray headerBytes;
    if (!readRawBlock(in, headerBytes, kHeaderSize, kHeaderWarning))
        return refuse(QStringLiteral("the header ends early"), {});
    const FileHeader h = FileHeader::fromBytes(headerBytes);
    QString background;
    in >> background;
    if (in.status() != QDataStream::Ok)
        return refuse(QStringLiteral("the background image name ends early"), {});
    QString sourcesWhy;
    if (!(flags & NoSources) && !readSourcesAway(scratch.get(), in, version, &sourcesWhy))
        return refuse(QStringLiteral("the sources block is damaged"), sourcesWhy);
    if (!elementCountFits(in, h.elementCount))
        return refuse(QStringLiteral("the element count %1 does not fit the file").arg(h.elementCount), {});
    // Dropped before the scratch context they point at.
    std::vector<std::unique_ptr<Element>> read;
    for (qint32 i = 0; i < h.elementCount; ++i) {
        // Only a refusal needs the text.
        const auto where = [&] { return QStringLiteral("element record %1 of %2").arg(i + 1).arg(h.elementCount); };
        std::unique_ptr<Element> e;
        QString why;
        // From 0x20003 on a type precedes each record; in bodies up to 0x20002 each record is read
        // as a slice.
        if (version > kUntypedBodyVersion) {
            quint16 type = 0;
            in >> type;
            if (in.status() != QDataStream::Ok)
                return refuse(where() + QLatin1String(" ends early"), {});
            e.reset(createElement(scratch.get(), type, in, version, &why));
            if (!e)
                return refuse(where() + QStringLiteral(" has the object type %1").arg(type), why);
        } else {
            e.reset(new Area(scratch.get(), in, version));
        }
        if (in.status() != QDataStream::Ok)
            return refuse(where() + QLatin1String(" is damaged"), unreadablePartMessage(e.get()));
        // Without `kept` the element dies at the end of this pass, so a mere check holds one
        // element at a time.
        if (kept)
            read.push_back(std::move(e));
    }
    // Counted from the start of the body, since this stream holds nothing else; `restoreBody` adds
    // the place where its own body begins.
    const qint64 elementsEnd = in.device() ? in.device()->pos() : 0;
    if (!(flags & NoProperties)) {
        // A throwaway store: the block must be read to know that it is whole.
        ProjectProperties properties;
        if (!properties.restore(in, quint32(version)) || in.status() != QDataStream::Ok)
            return refuse(QStringLiteral("the property block is damaged"), {});
    }
    // Filled only once the whole body has been accepted. Elements from an earlier use are cleared
    // before their scratch context is replaced.
    if (kept) {
        kept->elements.clear();
        kept->scratch = std::move(scratch);
        kept->elements = std::move(read);
        kept->elementsEnd = elementsEnd;
    }
    return true;
}

bool Project::checkFile(const QByteArray &bytes, QString *message, quint32 *versionOut,
                        projectfile::CheckedBody *kept)
{
    const QByteArray head = encodedMagic();
    if (!bytes.startsWith(head)) {
        kWarn() << "Not a project file: the magic string is missing";
        if (message)
            *message = corruptMessage();
        return false;
    }
    // With a 14-byte magic, a file of 17 bytes stops here, as 18 are needed to read the version.
    if (bytes.size() < head.size() + 4) {
        kWarn() << "Project file ends before its version";
        if (message)
            *message = corruptMessage();
        return false;
    }
    // Big-endian, the default order of the QDataStream that wrote it.
    const quint32 version = qFromBigEndian<quint32>(bytes.constData() + head.size());
    if (versionOut)
        *versionOut = version;
    // Compared unsigned, so a damaged version with its top bit set counts as newer instead of
    // turning negative. 0x20301 passes and 0x20302 is refused.
    if (version > quint32(kNewProjectVersion)) {
        kWarn() << "The project file has the version" << QString::number(version, 16) << ", newer than this editor's";
        if (message)
            *message = newerMessage();
        return false;
    }
    // Flags of 0 demand both the sources and the property block, which a file has and an undo
    // point lacks.
    return checkBody(bytes.mid(head.size() + 4), int(version), 0, message, kept);
}

// Reading ---------------------------------------------------------------------

bool Project::load(const QString &path, bool rememberFolder)
{
    kMsg() << "Loading project:" << path;
    // A backup left by a crash may be read instead; the project keeps the
    // path of its own file either way.
    const QString backup = askUseAutosavedBackup(path);
    QFile file(backup.isEmpty() ? path : backup);
    if (!file.open(QIODevice::ReadOnly)) {
        kWarn() << "Reading the project file is failed.";
        notice(NoticeWarning, tr("Loading..."), tr("Reading the project file is failed. Access deny."));
        return false;
    }
    const QByteArray bytes = file.readAll();
    const bool readAll = file.error() == QFileDevice::NoError;
    file.close();
    QString why;
    quint32 version = 0;
    // The open project stays as it is until the whole file is known to read;
    // the elements read by the check are the ones the project takes.
    projectfile::CheckedBody checked;
    if (!readAll || !checkFile(bytes, &why, &version, &checked)) {
        if (!readAll)
            why = corruptMessage();
        kCrit() << "The project file" << path << "is refused:" << why;
        notice(NoticeCritical, tr("Oopps..."), why);
        return false;
    }

    emit startedLoadingNewProject();
    m_loading = true;
    clear();
    const int bodyOffset = encodedMagic().size() + 4;
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    in.skipRawData(bodyOffset);
    const bool restored = restoreBody(in, int(version), 0, &checked);
    if (!restored) {
        // Only a reader that behaves differently the second time gets here.
        kCrit() << "The project file" << path << "did not read as it was checked";
        // Drops what was half restored; the empty table then leads to a new project below.
        clear();
    }
    if (m_elements.isEmpty())
        newProject();
    // Set again, whatever newProject left it at: the signals and refreshes below still belong to
    // the load.
    m_loading = true;
    m_history->clear();
    if (restored) {
        setLoadedFileName(path);
        m_untitled = false;
        if (rememberFolder && m_workContext)
            m_workContext->startupOptions().insert(kProjectFolderKey, QFileInfo(path).absolutePath());
        setCaption(loadedFileName());
        renewAutosaveFile();
    }
    // The map is sorted by key, so this is the element with the lowest order key; `first` must not
    // be called on an empty map.
    m_currentElement = m_order.isEmpty() ? nullptr : m_order.first();
    updateSelectionFlags();
    // `restoreBody` reads the contents with the project's signals blocked, so listeners learn of
    // them here.
    emit projectChanged();
    emit newProjectLoaded();
    emit targetSizeChanged();
    emit snapshotChanged();
    for (Element *e : qAsConst(m_elements))
        e->refresh();
    m_loading = false;
    // The freshly loaded state is the base point, not an edit to autosave.
    const bool autosave = m_autosaveEnabled;
    m_autosaveEnabled = false;
    restartHistory();
    m_autosaveEnabled = autosave;
    m_saved = true;
    if (!restored)
        notice(NoticeCritical, tr("Oopps..."), corruptMessage());
    return restored;
}

bool Project::restore(QDataStream &stream, int version, int flags)
{
    return restoreBody(stream, version, flags, nullptr);
}

bool Project::restoreBody(QDataStream &stream, int version, int flags, projectfile::CheckedBody *checked)
{
    const qint64 bodyStart = stream.device() ? stream.device()->pos() : 0;
    ProjectSources *factory = kovra::projectSources(m_workContext);
    // The previous state is kept and put back at the end, so a caller that had already blocked the
    // signals finds them still blocked. The GUI suspension and the project's own signals are
    // treated likewise.
    const bool factoryBlocked = factory && factory->blockSourceSignals(true);
    const bool wasSuspended = m_workContext && m_workContext->isGUISuspended();
    if (m_workContext)
        m_workContext->doSuspendGUI();
    m_history->beginRestoreQuiet();

    QByteArray headerBytes;
    // From here on a failure only clears `ok`. Returning early would leave the GUI suspended,
    // signals blocked and the history quiet.
    bool ok = readRawBlock(stream, headerBytes, kHeaderSize, kHeaderWarning);
    FileHeader h;
    h.nextElementId = m_nextElementId;
    h.flags = optionFlags();
    h.width = m_targetSize.width();
    h.height = m_targetSize.height();
    if (ok) {
        const FileHeader read = FileHeader::fromBytes(headerBytes);
        // A short block keeps the fields it does not reach.
        const int n = headerBytes.size() / 4;
        if (n > 1) h.nextElementId = read.nextElementId;
        if (n > 2) h.elementCount = read.elementCount;
        if (n > 4) h.flags = read.flags;
        if (n > 5) h.width = read.width;
        if (n > 6) h.height = read.height;
    }
    if (!(flags & KeepIdAndOptions)) {
        m_nextElementId = qMax(0, h.nextElementId);
        setOptionFlags(h.flags);
    }
    QSize target(h.width, h.height);
    if (!target.isValid() || target.isEmpty())
        target = QSize(1024, 768);
    const int maxSide = maxTextureSize();
    // Each side is limited on its own: 20000 x 1000 with a limit of 16384 becomes 16384 x 1000.
    m_targetSize = target.boundedTo(QSize(maxSide, maxSide));
    stream >> m_backgroundImageFile;

    // Collected now, but started only after the elements and properties have been read.
    QList<AreaSource *> toLoad;
    if (!(flags & NoSources) && ok) {
        if (factory) {
            ok = factory->restore(stream, version, &toLoad);
        } else {
            // Nowhere to keep them: read past them.
            ok = readSourcesAway(projectfile::scratchContext().get(), stream, version);
        }
    }

    const bool projectBlocked = blockSignals(true);
    {
        QMutexLocker lock(renderMutexOf(m_workContext));
        // An id stays unique in the table: a second element with id 7 replaces and deletes the
        // first. The current element is reset in that case, as the pointer would otherwise outlive
        // its object.
        auto take = [this](Element *e) {
            if (Element *replaced = m_elements.value(e->id())) {
                // Its children now belong to the newcomer's table entry.
                replaced->children().clear();
                if (m_currentElement == replaced)
                    m_currentElement = nullptr;
                delete replaced;
            }
            m_elements.insert(e->id(), e);
        };
        ok = ok && stream.status() == QDataStream::Ok && elementCountFits(stream, h.elementCount);
        if (ok && checked) {
            // Read already: adopted, and their records skipped.
            for (std::unique_ptr<Element> &owned : checked->elements) {
                Element *e = owned.release();
                // The scratch context goes away with `checked`, so the element must point at the
                // project's before it is used.
                e->adoptWorkContext(m_workContext);
                take(e);
            }
            checked->elements.clear();
            // Moves to the property block. If the body starts at 18 and its elements ended at 500,
            // the next read is at 518. Moving the device is enough, as QDataStream keeps no read
            // buffer of its own.
            ok = stream.device() && stream.device()->seek(bodyStart + checked->elementsEnd);
        }
        for (qint32 i = 0; ok && !checked && i < h.elementCount; ++i) {
            Element *e = nullptr;
            if (version > kUntypedBodyVersion) {
                quint16 type = 0;
                stream >> type;
                if (stream.status() == QDataStream::Ok)
                    e = restorePrimitiveByObjectType(type, stream, version);
            } else {
                e = new Area(m_workContext, stream, version);
            }
            // The half-read element is deleted, but those taken before it stay in the table;
            // clearing them is up to the caller, as `load` does.
            if (!e || stream.status() != QDataStream::Ok) {
                kWarn() << "Project::restore - element record" << i + 1 << "of" << h.elementCount << "is damaged";
                delete e;
                ok = false;
                break;
            }
            take(e);
        }
        m_manyElements = m_elements.size() > kManyElements;
        // Needs the full table, because a group and its children are separate records linked by
        // id.
        repairTree();
    }

    if (!(flags & NoProperties) && ok) {
        ok = m_properties.restore(stream, quint32(version)) && stream.status() == QDataStream::Ok;
        refreshFaderMode();
        // The current group wins over the group with the null id, and 1.0 stands when neither has
        // the key: 0.5 in the null group and 0.8 in the current one give 0.8.
        auto level = [this](const QString &key) {
            double v = 1.0;
            const PropertyGroup *null = static_cast<const ProjectProperties &>(m_properties).group(QUuid());
            if (null && null->values.contains(key))
                v = null->values.value(key).toDouble();
            if (m_properties.current()->values.contains(key))
                v = m_properties.current()->values.value(key).toDouble();
            return float(v);
        };
        m_globalVolume = level(QStringLiteral("GVOL"));
        m_globalFader = level(QStringLiteral("GOPCTY"));
        // A missing key gives an invalid QVariant, which does not convert, so no snapshot is
        // current.
        const QVariant current = m_properties.current()->values.value(QStringLiteral("CRNT_SS"));
        m_currentSnapshot = current.canConvert<QUuid>() ? current.value<QUuid>() : QUuid();
        restoreSnapshots();
    }

    blockSignals(projectBlocked);
    if (factory) {
        factory->startLoading(toLoad);
        factory->blockSourceSignals(factoryBlocked);
    }
    if (m_workContext && !wasSuspended)
        m_workContext->doResumeGUI();
    // History demands that the restore itself caused are dropped for a while.
    m_history->endRestoreQuietAfter(kRestoreQuietMs);
    // The version of the body just read, not the one a later save writes, which is
    // kNewProjectVersion.
    m_version = version;
    {
        QMutexLocker lock(renderMutexOf(m_workContext));
        // `take` changes only m_elements; the drawing order follows here, after a failed read as
        // well.
        updateOrder();
    }
    return ok;
}
