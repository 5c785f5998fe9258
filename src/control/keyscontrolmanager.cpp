/*
 * Turns key events caught by the application's filter into control messages. eventFilter() takes a
 * window scope from the receiver and a key sequence from the event, then looks the pair up in two
 * containers that are filled together: m_keyIndex leads from a sequence to addresses,
 * m_recordsByAddress from an address to its full records. A record that fits is executed through
 * OperateSystemController, and a press without a successful result goes to the handler given to
 * setMainWindow(). Nothing is bound until loadMap() or addKey() has run; the factory map is only
 * kept as bytes, in the format saveMap() writes.
 */
#include "control/keyscontrolmanager.h"

#include "control/operatesystemcontroller.h"
#include "core/msglog.h"
#include "core/numbers.h"
#include "core/streamcount.h"

#include <QApplication>
#include <QBuffer>
#include <QDataStream>
#include <QKeyEvent>
#include <QWidget>

namespace {

// The least a stored record takes: a one-key sequence, a null string, an
// int variant and an invalid one.
constexpr qint64 kMinRecordBytes = 8 + 4 + 9 + 5;

// A modifier pressed alone arrives with a key code of its own. sequenceOf() answers it with an
// empty sequence, which boundAddresses() maps to nothing, so holding Ctrl on the way to Ctrl+Z
// sets nothing off.
bool isPureModifier(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Meta || key == Qt::Key_Alt;
}

} // namespace

KeysControlManager *KeysControlManager::instance()
{
    // Made on first use and not deleted here, so its destructor does not run among the statics at
    // exit.
    static KeysControlManager *manager = new KeysControlManager;
    return manager;
}

KeysControlManager::KeysControlManager()
{
    // Only the factory bytes are made here; the live map stays empty.
    buildFactoryMap();
}

// Writes the built-in bindings in the stream format of saved maps, so that factoryMap() can be
// handed to loadMap() like a stored map.
void KeysControlManager::buildFactoryMap()
{
    const int shift = Qt::SHIFT, ctrl = Qt::CTRL, alt = Qt::ALT;
    const struct
    {
        // Rows may share an address, as Enter and Return do, and each row becomes a record of its
        // own.
        const char *address;
        int key;
        // A KeyScope number: 1 is the canvas, 2 the console, 3 either of them, 0 every scope but
        // KeyScopeNone.
        int scope;
        int value; // -1: none
    } rows[] = {
        {"/kovra/mixer1/autofade", Qt::Key_Space, 2, -1},
        {"/kovra/mixer1/nextdeck/selectclip/next", Qt::Key_Down, 2, -1},
        {"/kovra/mixer1/nextdeck/selectclip/prev", Qt::Key_Up, 2, -1},
        {"/kovra/mixer1/nextdeck/selectclip/first", Qt::Key_Home, 2, -1},
        {"/kovra/mixer1/nextdeck/selectclip/last", Qt::Key_End, 2, -1},
        {"/kovra/mixer1/nextdeck/selectnext", Qt::Key_Right, 2, -1},
        {"/kovra/mixer1/nextdeck/selectprev", Qt::Key_Left, 2, -1},
        {"/kovra/mixer1/nextdeck/toggle", Qt::Key_Enter, 2, -1},
        {"/kovra/mixer1/nextdeck/toggle", Qt::Key_Return, 2, -1},
        {"/kovra/mixer1/nextdeck/tobeginning", Qt::Key_Backspace, 2, -1},
        {"/kovra/project/element1/select", Qt::Key_1, 1, -1},
        {"/kovra/project/element2/select", Qt::Key_2, 1, -1},
        {"/kovra/project/element3/select", Qt::Key_3, 1, -1},
        {"/kovra/project/element4/select", Qt::Key_4, 1, -1},
        {"/kovra/project/element5/select", Qt::Key_5, 1, -1},
        {"/kovra/project/element6/select", Qt::Key_6, 1, -1},
        {"/kovra/project/element7/select", Qt::Key_7, 1, -1},
        {"/kovra/project/element8/select", Qt::Key_8, 1, -1},
        {"/kovra/project/element9/select", Qt::Key_9, 1, -1},
        {"/kovra/project/element10/select", Qt::Key_0, 1, -1},
        {"/kovra/project/elementcurrent/lock", Qt::Key_L, 1, -1},
        {"/kovra/project/elementcurrent/hide", Qt::Key_Apostrophe, 1, -1},
        {"/kovra/canvas/showlabel", Qt::Key_W, 1, -1},
        {"/kovra/canvas/showslicecontent", Qt::Key_F, 1, -1},
        {"/kovra/canvas/resetzoom", Qt::Key_N, 1, -1},
        {"/kovra/canvas/zoomin", Qt::Key_Plus, 1, -1},
        {"/kovra/canvas/zoomin", Qt::Key_Equal, 1, -1},
        {"/kovra/canvas/zoomout", Qt::Key_Minus, 1, -1},
        {"/kovra/view/highlight", Qt::Key_K, 1, -1},
        {"/kovra/view/showmouse", Qt::Key_C, 1, -1},
        {"/kovra/view/showvertices", Qt::Key_V, 1, -1},
        {"/kovra/view/showgrid", Qt::Key_G, 1, -1},
        {"/kovra/view/showinfo", Qt::Key_H, 1, -1},
        {"/kovra/view/showmode", ctrl | Qt::Key_B, 3, -1},
        {"/kovra/view/pattern", ctrl | Qt::Key_0, 1, 0},
        {"/kovra/view/pattern", ctrl | Qt::Key_1, 1, 1},
        {"/kovra/view/pattern", ctrl | Qt::Key_2, 1, 2},
        {"/kovra/view/pattern", ctrl | Qt::Key_3, 1, 3},
        {"/kovra/view/pattern", ctrl | Qt::Key_4, 1, 4},
        {"/kovra/project/selectnext", Qt::Key_Tab, 1, -1},
        {"/kovra/project/selectprevious", shift | Qt::Key_Backtab, 1, -1},
        {"/kovra/project/undo", ctrl | Qt::Key_Z, 1, -1},
        {"/kovra/project/redo", ctrl | shift | Qt::Key_Z, 1, -1},
        {"/kovra/canvas/mode/input", Qt::Key_I, 1, -1},
        {"/kovra/canvas/mode/output", Qt::Key_O, 1, -1},
        {"/kovra/canvas/mode/mask", Qt::Key_M, 1, -1},
        {"/kovra/canvas/mode/slice", Qt::Key_S, 1, -1},
        {"/kovra/debugmode", ctrl | shift | Qt::Key_D, 0, -1},
        {"/kovra/media/startall", alt | Qt::Key_Return, 3, -1},
        {"/kovra/media/stopall", ctrl | Qt::Key_Return, 3, -1},
        {"/kovra/media/startall", alt | Qt::Key_Enter, 3, -1},
        {"/kovra/media/stopall", ctrl | Qt::Key_Enter, 3, -1},
    };
    QList<KeyMapRecord> records;
    // A negative value becomes an invalid variant, while 0 is a real argument: Ctrl+0 sends 0 to
    // /kovra/view/pattern, but Space sends its address an invalid variant.
    for (const auto &r : rows)
        records.append({QKeySequence(r.key), QString::fromLatin1(r.address),
                        r.value < 0 ? QVariant() : QVariant(r.value), r.scope});
    m_factoryMap = writeMap(records);
}

void KeysControlManager::setMainWindow(QWidget *window, const KeyHandler &handler, const std::function<int()> &uiMode)
{
    // Held in a QPointer, so once the window is destroyed eventFilter() stops at its null check
    // and no longer calls the stored handler.
    m_mainWindow = window;
    m_keyHandler = handler;
    m_uiMode = uiMode;
}

// Goes by the receiver's exact object name. A receiver with any other name gets KeyScopeNone,
// where not even global records apply, so its presses match no binding and go on to the key
// handler. Renaming one of these windows would therefore silence its keys.
int KeysControlManager::scopeForReceiver(const QObject *receiver) const
{
    if (!receiver)
        return KeyScopeNone;
    const QString name = receiver->objectName();
    // UI mode 0 gives the console scope; any other mode, or no mode function at all, gives the
    // canvas scope.
    if (name == QLatin1String("MainWindowWindow") || name == QLatin1String("ScreenWindow"))
        return m_uiMode && m_uiMode() == 0 ? KeyScopeConsole : KeyScopeCanvas;
    if (name == QLatin1String("PixelMappingFormWindow"))
        return KeyScopePixelMapping;
    if (name == QLatin1String("QMLEditorWindowWindow"))
        return KeyScopeQml;
    return KeyScopeNone;
}

bool KeysControlManager::scopeApplies(int recordScope, int eventScope)
{
    // The last test relies on the numeric order of KeyScope: a record of scope 3 fits events of
    // scope 1 and 2 because they are below 3, but not pixel mapping, which is 4.
    return (recordScope == KeyScopeGlobal && eventScope != KeyScopeNone) || recordScope == eventScope ||
           (recordScope == KeyScopeCanvasAndConsole && eventScope < KeyScopeCanvasAndConsole);
}

// Translates the held modifiers into the bits a QKeySequence is built from. The keypad flag is
// left out, so a 1 typed on the keypad matches a binding of plain 1.
int KeysControlManager::keySequenceModifiers(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers held = event->modifiers();
    int bits = 0;
    if (held & Qt::ShiftModifier) {
        // A printable symbol's key code already carries Shift (Shift+= is +).
        const QString text = event->text();
        // Shift counts when there is no text or the text is a control character, letter, digit or
        // space. Ctrl+Shift+Z without printable text thus keeps Shift and meets the redo row,
        // while Shift+= that types + drops it and meets the plain Key_Plus row.
        const QChar c = text.isEmpty() ? QChar() : text.at(0);
        if (text.isEmpty() || !c.isPrint() || c.isLetterOrNumber() || c.isSpace())
            bits |= Qt::SHIFT;
    }
    if (held & Qt::ControlModifier)
        bits |= Qt::CTRL;
    if (held & Qt::AltModifier)
        bits |= Qt::ALT;
    if (held & Qt::MetaModifier)
        bits |= Qt::META;
    return bits;
}

// Both hasKey() and processKeys() build their sequence here, so the key claimed during
// ShortcutOverride is the same one looked up at the press.
QKeySequence KeysControlManager::sequenceOf(const QKeyEvent *event)
{
    if (isPureModifier(event->key()))
        return QKeySequence();
    return QKeySequence(event->key() | keySequenceModifiers(event));
}

QStringList KeysControlManager::boundAddresses(const QKeySequence &sequence) const
{
    QStringList addresses;
    // Stopped before the lookup, since a record stored without a key would otherwise answer to
    // every lone modifier.
    if (sequence.isEmpty())
        return addresses;
    // A key bound twice to one address delivers once.
    for (const QString &address : m_keyIndex.values(sequence))
        if (!addresses.contains(address))
            addresses.append(address);
    return addresses;
}

// Finds the first record of the address that has this sequence and fits the scope. Later matches
// are passed over, so a press sends at most one value to an address. The pointer leads into
// m_recordsByAddress and must not be used after the map changes.
const KeyMapRecord *KeysControlManager::applicable(const QString &address, const QKeySequence &sequence,
                                                   int scope) const
{
    const auto it = m_recordsByAddress.constFind(address);
    if (it == m_recordsByAddress.constEnd())
        return nullptr;
    // The index yields only addresses, so the sequence is compared again: an address bound to both
    // Enter and Return has two records, and only the one for the pressed key may answer.
    for (const KeyMapRecord &r : it.value())
        if (r.sequence == sequence && scopeApplies(r.scope, scope))
            return &r;
    return nullptr;
}

// Executes each binding that applies and returns the result of the last one executed. With no
// binding, or a last result of false, eventFilter() goes on to the key handler.
bool KeysControlManager::processKeys(QKeyEvent *event, int scope)
{
    qDebug().noquote().nospace() << "processKeys:" << event->key() << " mod:" << event->modifiers()
                                 << " scope:" << scope;
    const QKeySequence sequence = sequenceOf(event);
    bool result = false;
    bool delivered = false;
    // The loop walks a list of its own, not m_keyIndex, so a handler's changes to the map cannot
    // upset it.
    for (const QString &address : boundAddresses(sequence)) {
        if (const KeyMapRecord *r = applicable(address, sequence, scope)) {
            // Copied: a handler may edit the map later, never during this call.
            const QString target = r->address;
            const QVariant value = r->value;
            result = OperateSystemController::instance()->execute(target, {value});
            delivered = true;
        }
    }
    return delivered && result;
}

// The lookup of processKeys() without the execution: ShortcutOverride can claim a key this way
// without sending its message a second time.
bool KeysControlManager::hasKey(QKeyEvent *event, int scope) const
{
    const QKeySequence sequence = sequenceOf(event);
    for (const QString &address : boundAddresses(sequence))
        if (applicable(address, sequence, scope))
            return true;
    return false;
}

// Qt sends ShortcutOverride ahead of a key press; accepting it keeps shortcuts from taking the
// key, and the KeyPress that follows runs the binding. Returning true ends an event here, false
// lets it travel on to its receiver.
bool KeysControlManager::eventFilter(QObject *receiver, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::StatusTip)
        return false;
    if (m_capturing || QWidget::keyboardGrabber() || !m_mainWindow)
        return false;
    if (type == QEvent::StatusTip) {
        auto *widget = qobject_cast<QWidget *>(receiver);
        if (widget && widget->window()->objectName() == QLatin1String("PixelMappingForm"))
            return false;
        // The sendEvent() below comes through this filter again with the main window as receiver.
        // Letting that second pass go by delivers the tip and ends the recursion.
        if (receiver == m_mainWindow)
            return false;
        QCoreApplication::sendEvent(m_mainWindow, event);
        return true;
    }
    auto *widget = qobject_cast<QWidget *>(receiver);
    // Widgets with strong focus, text fields among them, keep their keys for themselves. For the
    // property its presence is enough: only isValid() is asked, so a value of false works like
    // true.
    if ((widget && widget->focusPolicy() == Qt::StrongFocus) ||
        receiver->property("HIGH_PRIORITY_KEY").isValid())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const int scope = scopeForReceiver(receiver);
    if (type == QEvent::ShortcutOverride) {
        qDebug() << "ShortcutOverride:" << event;
        if (hasKey(key, scope))
            event->accept();
        // Not filtered even when claimed, because Qt reads the answer from the event's accepted
        // flag.
        return false;
    }
    if (processKeys(key, scope)) {
        event->accept();
        return true;
    }
    return m_keyHandler ? m_keyHandler(key, scope) : false;
}

// Reads back what writeMap() wrote. On a stream error the list is emptied as well, so the caller
// is not left with the records read up to that point.
bool KeysControlManager::readMap(const QByteArray &bytes, QList<KeyMapRecord> *records)
{
    records->clear();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    quint32 count = 0;
    if (!kovra::readCount(in, count, kMinRecordBytes))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        KeyMapRecord r;
        QVariant scope;
        in >> r.sequence >> r.address;
        if (in.status() != QDataStream::Ok || !kovra::variantFits(in))
            break;
        in >> scope;
        if (in.status() != QDataStream::Ok || !kovra::variantFits(in))
            break;
        in >> r.value;
        if (in.status() != QDataStream::Ok)
            break;
        r.scope = kovra::variantToInt<int>(scope);
        records->append(r);
    }
    if (in.status() != QDataStream::Ok) {
        records->clear();
        return false;
    }
    return true;
}

// The order of the fields is the stored format, and readMap() has to follow any change to it. The
// count is written signed and read unsigned, which are the same four bytes.
QByteArray KeysControlManager::writeMap(const QList<KeyMapRecord> &records)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(records.size());
    for (const KeyMapRecord &r : records)
        out << r.sequence << r.address << QVariant(r.scope) << r.value;
    return bytes;
}

void KeysControlManager::loadMap(const QByteArray &bytes, quint32 version)
{
    Q_UNUSED(version) // every stored version reads alike
    QList<KeyMapRecord> records;
    // A failed read does not end the load: the list is then empty, the old bindings are dropped
    // all the same, and no key is bound afterwards.
    if (!readMap(bytes, &records))
        kWarn() << "Keyboard map is damaged or ends early; the keyboard map is empty";
    m_keyIndex.clear();
    m_recordsByAddress.clear();
    OperateSystemController::instance()->invalidCache();
    for (const KeyMapRecord &r : qAsConst(records))
        addKey(r);
    OperateSystemController::instance()->invalidCache();
    kMsg() << "Keyboard map loaded:" << records.size() << "keys";
}

QByteArray KeysControlManager::saveMap() const
{
    QList<KeyMapRecord> records;
    // Records are written address by address in the hash's own order; only their order within an
    // address is kept.
    for (auto it = m_recordsByAddress.constBegin(); it != m_recordsByAddress.constEnd(); ++it)
        records += it.value();
    return writeMap(records);
}

// Does not look for an equal record. One added twice is stored twice but still sends once, since
// boundAddresses() and applicable() each settle for a single hit.
void KeysControlManager::addKey(const KeyMapRecord &record)
{
    m_keyIndex.insert(record.sequence, record.address);
    m_recordsByAddress[record.address].append(record);
}

void KeysControlManager::removeKey(const KeyMapRecord &record)
{
    qDebug().noquote().nospace() << "Remove key:" << record.sequence.toString() << " map for address:"
                                 << record.address << " param:" << record.value;
    auto it = m_recordsByAddress.find(record.address);
    if (it == m_recordsByAddress.end())
        return;
    it.value().removeAll(record);
    if (it.value().isEmpty()) {
        m_recordsByAddress.erase(it);
        // Walks the whole index because it is keyed by sequence, not by address. erase() returns
        // the next entry, so the iterator stays usable, and entries of other addresses on the same
        // key remain.
        for (auto k = m_keyIndex.begin(); k != m_keyIndex.end();)
            k = k.value() == record.address ? m_keyIndex.erase(k) : std::next(k);
    }
}

void KeysControlManager::replaceKey(const KeyMapRecord &oldRecord, const KeyMapRecord &newRecord)
{
    qDebug().noquote().nospace() << "Replace key:" << oldRecord.sequence.toString() << " to:"
                                 << newRecord.sequence.toString() << " for address:" << oldRecord.address
                                 << " new param:" << newRecord.value;
    auto it = m_recordsByAddress.find(oldRecord.address);
    if (it != m_recordsByAddress.end()) {
        const int i = it.value().indexOf(oldRecord);
        if (i >= 0) {
            // Overwritten in place, so the record keeps its position in the list that applicable()
            // searches from the front.
            it.value()[i] = newRecord;
            qDebug() << "...replaced";
        }
    }
    if (m_keyIndex.contains(oldRecord.sequence)) {
        m_keyIndex.remove(oldRecord.sequence, oldRecord.address);
        m_keyIndex.insert(newRecord.sequence, newRecord.address);
    }
}

void KeysControlManager::clearAddress(const QString &address)
{
    // take() removes the list but hands it over, which keeps the sequences at hand for clearing
    // the index. Removal by sequence and address spares other addresses bound to the same key.
    const QList<KeyMapRecord> records = m_recordsByAddress.take(address);
    for (const KeyMapRecord &r : records)
        m_keyIndex.remove(r.sequence, address);
}

void KeysControlManager::clear()
{
    m_keyIndex.clear();
    m_recordsByAddress.clear();
    OperateSystemController::instance()->invalidCache();
}
