#pragma once
#include <atomic>
#include <QColor>
#include <QHash>
#include <QList>
#include <QMultiMap>
#include <QObject>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QUuid>
#include <QVector>
#include <functional>

#include "project/projectproperties.h"
#include "project/projectsnapshot.h"
#include "core/workcontext.h"

class QFileInfo;
class QRectF;
class QMutex;
class Element;
class HistoryStack;
class MapPrimitive;
class QFileDevice;
class AreaSource;
class Area;

// What the project needs of slices, registered by the slice code: making a
// new slice, numbering it and the process-wide slice-name counter.
struct SliceSupport
{
    std::function<MapPrimitive *(WorkContext *context, int corners)> create;
    std::function<void(Element *slice, int number, QSize targetSize)> number;
    std::function<void(int next)> setNameCounter;
};

// What the project asks the user about autosaved backups; the widget side
// installs the real dialogs. Without them no backup is taken.
struct BackupPrompts
{
    // Load this backup instead of the project file it belongs to?
    std::function<bool(const QString &backup)> useBackup;
    // Picks one of the start-up backups (the dialog may delete files); an
    // empty answer skips them.
    std::function<QString(const QList<QFileInfo> &backups)> chooseBackup;
};

// One item of the overlay graphics a tool publishes, in map coordinates:
// kind 1 a point at `first`, kind 3 a line from `first` to `second`.
struct OverlayItem
{
    int kind = 0;
    QPointF first;
    QPointF second;
    QColor color;
};

// The editor's document: the element tree with its drawing order, the
// current element, the output size, options, the property store and the
// undo history.
namespace projectfile {
struct CheckedBody;
}

class Project : public QObject, public ElementDirectory
{
    Q_OBJECT
    Q_PROPERTY(bool inputMode READ inputMode WRITE setInputMode NOTIFY inputModeChanged)
    Q_PROPERTY(QString caption READ caption WRITE setCaption NOTIFY captionChanged)
    Q_PROPERTY(QString loadedFileName READ loadedFileName WRITE setLoadedFileName NOTIFY loadedFileNameChanged)
public:
    static constexpr int kNewProjectVersion = 0x20301;
    static constexpr int kManyElements = 100;
    // Project bodies up to this version hold old slice records without
    // object types.
    static constexpr int kUntypedBodyVersion = 0x20002;
    static constexpr int kHeaderSize = 28;

    // Flags of `restore`.
    enum RestoreFlag {
        KeepIdAndOptions = 0x1,
        NoSources = 0x2,
        NoProperties = 0x4,
        HistoryRestore = 0x8, // read by the history restore itself
        // A project received from the master: an empty one gets its first
        // slice without the new-project reset, which would take the slave
        // off the network and drop the master's settings.
        ReceivedRestore = 0x10,
    };
    enum NoticeLevel { NoticeWarning, NoticeCritical };

    Project(WorkContext *context, const QString &agentKey);
    ~Project() override;

    static void setSliceSupport(SliceSupport support);

    // ElementDirectory
    int takeElementId() override;
    void raiseElementCounter(int adoptedId) override;
    Element *element(int id) const override;
    void adoptPrimitives(const QList<MapPrimitive *> &primitives) override { addPrimitives(primitives); }
    bool isRestoringElements() const override { return m_loading; }
    void requestHistoryPoint() override { addHistoryStateDemand(); }
    bool synchronizedEditing() const override { return m_syncIOEdit; }
    bool hasSelectedSlices() const override;

    WorkContext *workContext() const { return m_workContext; }
    int nextElementIdValue() const { return m_nextElementId; }
    const QHash<int, Element *> &elements() const { return m_elements; }
    const QMultiMap<int, Element *> &order() const { return m_order; }
    HistoryStack *history() const { return m_history; }
    ProjectProperties &properties() { return m_properties; }
    Element *currentElement() const { return m_currentElement.load(); }

    QString caption() const { return m_caption; }
    QString loadedFileName() const;
    bool inputMode() const { return m_inputMode; }
    QString agentKey() const { return m_agentKey; }
    QString projectFolder() const { return m_projectFolder; }
    QString backgroundImageFile() const { return m_backgroundImageFile; }
    void setBackgroundImageFile(const QString &file) { m_backgroundImageFile = file; }
    QSize targetSize() const { return m_targetSize; }
    float globalFader() const { return m_globalFader; }
    // What the global fader scales on the slices: 0 opacity, 1 white level
    // (also when the project holds no value), other values neither.
    // A copy of the stored value, as the clock thread reads it for every slice.
    int faderMode() const { return m_faderMode; }
    // Takes the stored value again; after any change to the properties' current group.
    void refreshFaderMode();
    float globalVolume() const { return m_globalVolume; }
    void setGlobalVolume(float v) { m_globalVolume = v; }
    int version() const { return m_version; }
    void setVersion(int v) { m_version = v; }

    int editMode() const { return m_editMode; }
    void setEditMode(int mode) { m_editMode = mode; }
    bool manyElements() const { return m_manyElements; }
    bool isLoading() const { return m_loading; }
    void setLoading(bool on) { m_loading = on; }
    bool isUntitled() const { return m_untitled; }
    void setUntitled(bool on) { m_untitled = on; }
    bool isSaved() const { return m_saved; }
    void setSaved(bool on) { m_saved = on; }
    bool isNetworkSlave() const { return m_networkSlave; }
    void setNetworkSlave(bool on) { m_networkSlave = on; }
    bool autosaveEnabled() const { return m_autosaveEnabled; }
    void setAutosaveEnabled(bool on) { m_autosaveEnabled = on; }
    QString autosaveFile() const { return m_autosaveFile; }
    void setAutosaveFile(const QString &file) { m_autosaveFile = file; }
    bool backupRestoreDisabled() const { return m_backupRestoreDisabled; }
    void setBackupRestoreDisabled(bool on) { m_backupRestoreDisabled = on; }
    bool editInProgress() const { return m_editInProgress; }
    // A point demanded during an interactive edit is made when the edit
    // ends, so undo never comes back to a half-made figure or warp.
    void setEditInProgress(bool on);
    bool part2Rules() const { return m_part2Rules; }
    void setPart2Rules(bool on) { m_part2Rules = on; }
    bool part3Rules() const { return m_part3Rules; }
    void setPart3Rules(bool on) { m_part3Rules = on; }
    bool part4Rules() const { return m_part4Rules; }
    void setPart4Rules(bool on) { m_part4Rules = on; }
    bool allowOutside() const { return m_allowOutside; }
    void setAllowOutside(bool on) { m_allowOutside = on; }
    bool soloEdit() const { return m_soloEdit; }
    void setSoloEdit(bool on) { m_soloEdit = on; }
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool on) { m_readOnly = on; }
    bool syncIOEdit() const { return m_syncIOEdit; }
    void setSyncIOEdit(bool on) { m_syncIOEdit = on; }
    bool showMode() const { return m_showMode; }
    void setShowMode(bool on) { m_showMode = on; }
    bool audioMute() const { return m_audioMute; }
    void setAudioMute(bool on) { m_audioMute = on; }
    bool alwaysTop() const { return m_alwaysTop; }
    void setAlwaysTop(bool on) { m_alwaysTop = on; }
    int adjustPattern() const { return m_adjustPattern; }
    void setAdjustPattern(int pattern) { m_adjustPattern = pattern; }
    bool showMouse() const { return m_showMouse; }
    void setShowMouse(bool on) { m_showMouse = on; }
    bool showVertices() const { return m_showVertices; }
    void setShowVertices(bool on) { m_showVertices = on; }
    bool showGrid() const { return m_showGrid; }
    void setShowGrid(bool on) { m_showGrid = on; }
    bool showLabels() const { return m_showLabels; }
    void setShowLabels(bool on) { m_showLabels = on; }
    bool highlightSliceMode() const { return m_highlightSliceMode; }
    void setHighlightSliceMode(bool on) { m_highlightSliceMode = on; }
    bool showSliceContent() const { return m_showSliceContent; }
    void setShowSliceContent(bool on) { m_showSliceContent = on; }
    bool showInfo() const { return m_showInfo; }
    void setShowInfo(bool on) { m_showInfo = on; }
    bool canvasUpdating() const { return m_canvasUpdating; }
    void setCanvasUpdating(bool on) { m_canvasUpdating = on; }
    bool historySuspended() const { return m_historySuspended; }
    void setHistorySuspended(bool on) { m_historySuspended = on; }
    const QVector<OverlayItem> &overlayGraphics() const { return m_overlayGraphics; }
    // Replaces the whole list and emits overlayGfxChanged.
    void setOverlayGraphics(const QVector<OverlayItem> &items);

    MapPrimitive *createArea();
    MapPrimitive *createTriArea();
    void addPrimitive(MapPrimitive *primitive);
    void addPrimitives(const QList<MapPrimitive *> &primitives);
    void removeElements(const QList<int> &ids);
    // Recursive; the caller holds the render mutex.
    void removeElement(Element *element);
    void clear();
    void newProject();
    void resetForNewProject();
    // The project replaced by a new one of columns x rows "Cell cxr" quads
    // (quality limited to 0..2), or of rings x sectors "Sector kxj" slices
    // round the centre; counts of 0 or less give an empty project.
    void generateGrid(int columns, int rows, int quality);
    void generateRadialGrid(int sectors, int rings);

    Element *findElementByName(const QString &name) const;
    QList<Element *> selectedElements() const;
    QList<int> selectedIds() const;
    QList<Element *> elementsBetween(Element *element) const;
    QList<MapPrimitive *> primitives(bool topLevelOnly) const;
    QList<MapPrimitive *> areas(bool topLevelOnly) const;
    QList<Element *> orderedElements(bool topLevelOnly) const;
    void invalidateElements();
    void updatePrimitivesGeometry();
    void updateOrder();
    // One place down or up among the top-level elements.
    void moveAreaDown(int id);
    void moveAreaUp(int id);
    // The explorer's drops; `draggedId` is the element the drag started on.
    void dropAfter(int targetId, int draggedId, const QList<int> &ids);
    void dropBefore(int targetId, int draggedId, const QList<int> &ids);
    void dropInside(int targetId, int draggedId, const QList<int> &ids);
    void moveElements(int newKey, Element *target, int draggedId, const QList<int> &ids);

    void updateSelectionFlags();
    void setCurrentElementById(int id);
    void selectElementAt(int index);
    void selectNextElement();
    void selectPreviousElement();

    // Corners of the selected primitives on one side: fitted to a rectangle
    // (unit coordinates, y down) or reassigned in one of four orders.
    void fitSelectedToRect(const QRectF &rect, bool output);
    void reorderSelectedCorners(int order, bool output);

    void setGlobalFader(float level);
    // 1 level mode, 0 opacity mode; the next frame uses it.
    void setFaderMode(int mode);
    void setFaderLinkToSound(bool linked);
    // The slices that are selected or current, in element order.
    QList<Area *> selectedAreas() const;
    void setAllCollapsed(bool collapsed);

    // Project file and body (projectfile.cpp). Files are written through
    // QSaveFile: a failed write leaves the old file and answers false.
    bool saveToFile(QFileDevice *device, bool rememberFolder);
    bool saveToFile(const QString &path, bool rememberFolder);
    void save(QDataStream &stream, bool historyMode);
    // False, with the open project untouched, when the file cannot be read
    // or is refused (foreign, newer, damaged).
    bool load(const QString &path, bool rememberFolder);
    // Reads a body into the project; false when the stream failed. Callers
    // with untrusted bytes check them with checkBody first.
    bool restore(QDataStream &stream, int version, int flags);
    Element *restorePrimitiveByObjectType(quint16 type, QDataStream &stream, int version);
    // Makes the element of a saved object type from its record; null with
    // `why` set for a type this editor cannot read.
    static Element *createElement(WorkContext *context, quint16 type, QDataStream &stream, int version,
                                  QString *why = nullptr);
    // Reads a whole file, or a body, away from any project: true when load
    // or restore would take it; otherwise `message` says why.
    // Given `kept`, an accepted body leaves its elements there for the load.
    static bool checkFile(const QByteArray &bytes, QString *message, quint32 *version = nullptr,
                          projectfile::CheckedBody *kept = nullptr);
    static bool checkBody(const QByteArray &body, int version, int flags, QString *message,
                          projectfile::CheckedBody *kept = nullptr);
    static QString magic();

    // Snapshots (projectsnapshot.cpp).
    void createSnapshot(const QString &name, const QUuid &id, const QUuid &owner);
    void selectSnapshot(const QUuid &id);
    void saveSnapshot(const QUuid &id);
    void loadSnapshot(const QUuid &id);
    void hideSnapshot(const QUuid &id);
    void deleteSnapshot(const QUuid &id);
    void renameSnapshot(const QUuid &id, const QString &name);
    bool hasSnapshotNamed(const QString &name) const;
    QMap<int, ProjectSnapshot> snapshots() const;
    QString currentSnapshotName() const;
    QUuid currentSnapshot() const { return m_currentSnapshot; }
    const QMap<QUuid, ProjectSnapshot> &snapshotMap() const { return m_snapshotMap; }
    // Every element's record in project order: a snapshot's data.
    QByteArray snapshotData() const;

    // Starts the undo history again with the present contents as its base
    // point: after a new project and at the end of a load.
    void restartHistory();
    // The project's elements as one byte block: what an undo point holds.
    QByteArray historyState();
    // The largest texture side the GL driver takes; asked of the current
    // context, 16384 without one.
    static int maxTextureSize();

    // A history point of the present contents, taken now.
    void addHistoryState();
    void undo();
    void redo();
    // Rebuilds the elements from a body (flags as for `restore`, plus
    // HistoryRestore); false, with the project untouched, for a body that
    // does not read.
    bool restoreState(const QByteArray &body, int flags);

    // Where the autosave of a project file goes: beside it, hidden, or in
    // the autosave folder for an untitled project.
    QString autosaveFileName(const QString &projectFile, bool forceDataFolder) const;
    static QString autosaveFolder();
    static bool isAutosaveName(const QString &fileName);
    void renewAutosaveFile();
    // The backup to load instead of `path`, or empty.
    QString askUseAutosavedBackup(const QString &path);
    void setBackupPrompts(BackupPrompts prompts) { m_backupPrompts = std::move(prompts); }

    // A missing media file looked for through the replacement rules, then
    // by asking the user; true, with `path` replaced, once a file is found.
    // On a network slave the master's "MEDIASREPLACE" pairs and the node
    // placeholders are tried instead, and what stays missing is recorded in
    // the sources factory's lost-files table.
    bool resolveMissingMedia(QString &path, AreaSource *source);
    // "NETWORK_NAME" of the current property group, else the host's name.
    QString networkNodeName() const;
    // Asks where a missing file went: the file found (empty when only rules
    // were learnt), `accepted` false when the user gave up.
    using MediaPrompt = std::function<QString(const QString &missing, bool *accepted)>;
    void setMediaPrompt(MediaPrompt prompt) { m_askForMedia = std::move(prompt); }
    // The start-up offer of backups of unsaved projects; true when one was
    // restored.
    bool restoreAutosavedBackups();

    // The project's network mode ("NETWORK_ENABLE" of this machine's own
    // group) and mastership ("NETWORK_MASTER" of the current group).
    bool isNetworkEnabled() const;
    bool isNetworkMaster() const;
    // Both also switch the network controller: on (after applying the
    // settings) or off, master or slave.
    void setNetworkEnabled(bool on);
    void setNetworkMaster(bool on);
    QString networkName() const;
    // A new name is stored and handed to the controller; the same one again
    // changes nothing.
    void setNetworkName(const QString &name);
    // Name, project id, role, OSC port and wake-on-LAN go to the controller.
    void applyNetworkSettings();
    void setOscPortQuery(std::function<quint16()> query) { m_oscPortQuery = std::move(query); }
    // The machine a save is written for (its SKIP_SAVE_SET applies); null
    // for a plain save.
    QUuid saveForMachine() const { return m_saveForMachine; }
    void setSaveForMachine(const QUuid &machine) { m_saveForMachine = machine; }
    // The page the editor shows: 0 the console, 1 the canvas ("UI_MODE").
    int uiMode() const;
    void setUiMode(int mode);

signals:
    void targetSizeChanged();
    void currentPrimitiveChanged();
    void inputModeChanged(bool input);
    void editModeChanged(bool areaMode);
    void deletingElement(int id);
    void projectChanged();
    void captionChanged(const QString &caption);
    void loadedFileNameChanged(const QString &path);
    void newProjectLoaded();
    void startedLoadingNewProject();
    void projectStartSave();
    void projectClear();
    void alwaysTopChanged();
    void overlayGfxChanged();
    void volumeChanged();
    void audioMuteChanged();
    void globalFaderChanged();
    void historyRestored();
    void liveModeChanged();
    void snapshotChanged();
    void adjPatternChanged();
    void networkNameChanged();
    // A message for the user (the widget side shows it as a box).
    void userNotice(int level, const QString &title, const QString &text);

public slots:
    void setInputMode(bool input);
    void setCaption(const QString &caption);
    void setLoadedFileName(const QString &path);
    void setTargetSize(QSize size);
    void addHistoryStateDemand();

private:
    // The slice a project without elements starts with ("Slice 1").
    void addFirstSlice();
    // restore, with the elements taken from a checked body when one is given.
    bool restoreBody(QDataStream &stream, int version, int flags, projectfile::CheckedBody *checked);
    QMutex *renderMutex() const;
    void numberSlice(Element *slice, int number) const;
    // False when the element is not top level.
    bool moveAreaBy(int id, int step);
    QList<Element *> dropMovers(Element *target, int draggedId, const QList<int> &ids) const;
    void stepHistory(bool forward);
    bool autosaveAllowed() const;
    // Through a temporary file renamed into place; false, logged, when the
    // write fails.
    bool writeAutosave();
    void onHistoryPointStored();
    // Refuses tree links a broken file could hold: a child claimed by a
    // group that is not its parent, and parent chains that loop.
    void repairTree();
    void appendOrdered(Element *element, QList<Element *> &out, int depth) const;
    MapPrimitive *makeSlice(int corners);
    MapPrimitive *makeGridSlice(int corners, int number, int quality, const QString &name,
                                const QVector<QPointF> &points, int orderKey);
    void finishGrid();
    void notice(NoticeLevel level, const QString &title, const QString &text);
    quint32 optionFlags() const;
    void setOptionFlags(quint32 flags);
    void storeSnapshots();
    void restoreSnapshots();
    void resetSnapshots();

    int m_nextElementId = 0;
    WorkContext *m_workContext = nullptr;
    QHash<int, Element *> m_elements;
    QMultiMap<int, Element *> m_order;
    HistoryStack *m_history = nullptr;
    // Read by the render loop's editing overlay while the interface selects.
    std::atomic<Element *> m_currentElement{nullptr};
    int m_editMode = 0;
    bool m_manyElements = false;
    // Read by the OSC thread while the interface loads.
    std::atomic<bool> m_loading{false};
    bool m_inputMode = false;
    bool m_untitled = true;
    bool m_saved = true;
    bool m_networkSlave = false;
    QString m_projectFolder;
    QString m_loadedFileName;
    bool m_autosaveEnabled = true;
    QString m_autosaveFile;
    bool m_backupRestoreDisabled = false;
    BackupPrompts m_backupPrompts;
    bool resolveOnSlave(QString &path, AreaSource *source);
    MediaPrompt m_askForMedia;
    std::function<quint16()> m_oscPortQuery;
    QUuid m_saveForMachine;
    bool m_editInProgress = false;
    bool m_pointDeferredByEdit = false;
    bool m_part2Rules = false;
    bool m_part3Rules = false;
    bool m_part4Rules = false;
    bool m_allowOutside = false;
    bool m_soloEdit = false;
    bool m_readOnly = false;
    bool m_syncIOEdit = false;
    bool m_showMode = false;
    bool m_audioMute = false;
    bool m_alwaysTop = true;
    QSize m_targetSize{1024, 768};
    QString m_backgroundImageFile;
    int m_adjustPattern = 0;
    QString m_agentKey;
    QString m_caption;
    int m_version = kNewProjectVersion;
    float m_globalVolume = 1.0f;
    std::atomic<float> m_globalFader{1.0f}; // read by the clock thread for every slice
    std::atomic<int> m_faderMode{1};
    bool m_showMouse = true;
    bool m_showVertices = true;
    bool m_showGrid = false;
    bool m_showLabels = true;
    bool m_highlightSliceMode = false;
    bool m_showSliceContent = true;
    bool m_showInfo = true;
    // Written by the canvas, read by the output's render thread.
    std::atomic<bool> m_canvasUpdating{true};
    bool m_historySuspended = false;
    ProjectProperties m_properties;
    QMap<QUuid, ProjectSnapshot> m_snapshotMap;
    QUuid m_currentSnapshot;
    QVector<OverlayItem> m_overlayGraphics;
};
