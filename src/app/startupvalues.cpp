/*
 * Defines the storage and the initial values of the globals that connect the start-up with the
 * rest of the program. The initial values matter, because the option and settings readers leave
 * them in place when nothing valid is given. The shared strings stand here so that their users
 * agree on one spelling.
 */
#include "app/startupvalues.h"

namespace kovra {

bool initMode = false;
bool agentLoadMode = false;
bool networkMode = false;
bool networkMaster = false;
// applyStoredDecoderThreads() replaces the count only while it is still -1, so another initial
// value would shut out the stored setting.
qint32 decoderThreadCount = -1;
// The two timeouts, 10 and 5 seconds, are also the fallbacks applyStoredMediaTimeouts() keeps when
// a key is missing or unreadable.
qint32 mediaOpenTimeoutMs = 10000;
qint32 mediaReadTimeoutMs = 5000;
float interPacketGapMultiplier = 1.0f;
QString applicationDirectory;
QString ffglFolder;
// Atomic, so one thread can advance it while another reads it without a lock.
std::atomic<std::uint64_t> heartbeatCounter{0};
platform::StackWalker *stackWalker = nullptr;

// A const at namespace scope is private to its file unless declared extern first, so these
// definitions need the header. Static initialisers in other files should not use the strings, as
// the order between files is not fixed.
const QString kProgramVersionText = QStringLiteral("2.3.1.2849");
const QString kProjectFolderKey = QStringLiteral("projectfolder");
const wchar_t *const kMediaInfoLoadError = L"Unable to load MediaInfo.dll";
const QString kSmpteStartStopTriggerName = QStringLiteral("SMPTEStartStopTrigger");
const QString kSmpteTimeReachTriggerName = QStringLiteral("SMPTETimeReachTrigger");
const QString kSmpteTimecodeTriggerName = QStringLiteral("SMPTETimecodeTrigger");
// The value has no "Trigger" at its end, unlike the three names above.
const QString kTimeScheduleTriggerName = QStringLiteral("TimeSchedule");

// The help text is inside a QML block comment, so a new sketch consists of two imports and an
// empty Item.
const QString kNewSketchTemplate = QStringLiteral(
    "import QtQuick 2.9\n"
    "import kovra.support 1.0\n"
    "/*\n"
    "\n"
    " //To add the sketch parameter add this SourceProperty element:\n"
    " SourceProperty{\n"
    "   id: idPty  //This id of the property used in the sketch code\n"
    "   name: \"NAME\"\n"
    "   description: \"This property description\"\n"
    "   valuetype: SourceProperty.Real // The property value types: Real, Number, Boolean, String, Button, Color, Selector.\n"
    "   valueMax: 100\n"
    "   valueMin: 0\n"
    "   value:1\n"
    "   valuesList: [\"Current time\", \"Countdown\", \"Timer\", \"Manual\"]  //Actual if valueType property is 'Selector'\n"
    "   oscName:\"ptyname\" // Name this parameter in the Control/OSC system.\n"
    "   showInKovra: true //by default is true\n"
    " }\n"
    "\n"
    " To define the element which should be captured by KOVRA for output\n"
    " add this property/value -> objectName: Kovra.ContentForKovra\n"
    "\n"
    " To define the element which should be showed in QML UI window\n"
    " add this property/value -> objectName: Kovra.ContentForKovraUI\n"
    " \n"
    " */\n"
    "\n"
    "Item {\n"
    "}\n");

} // namespace kovra
