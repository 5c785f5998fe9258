/*
 * Keeps one output frame per serial port and sends the frames from a single thread shared by the
 * ports. Callers copy bytes into the frame and mark it pending; the thread's loop takes a copy,
 * opens the port if needed and writes it. Settings and renames are stored with flags that the
 * thread acts on at its next send, because opening and closing belong to that thread. A port is
 * given up through release, which waits for the close and then leaves the deletion to the thread.
 * The thread starts with the first port and ends after the last one.
 */
#include "devices/serial/serialportdescriptor.h"

#include <QComboBox>
#include <QDataStream>
#include <QDebug>
#include <QGridLayout>
#include <QLabel>
#include <QMetaEnum>
#include <QSerialPortInfo>
#include <QSpinBox>

#include "app/style/theme.h"
#include "core/msglog.h"
#include "params/widgets/editors.h"
#include "params/widgets/slidebox.h"
#include "render/precisetimer.h"

namespace {

// Guards g_thread and is taken before a thread's m_listLock; keep that order. run doesn't take it,
// so removePort can hold it while waiting for the thread to end.
QMutex g_threadLock;
SerialSendThread *g_thread = nullptr;

// A value the enum doesn't name is given as its number: a stored parity of 1 has no key and logs
// as "1".
template <typename E> QByteArray enumName(int value)
{
    const char *key = QMetaEnum::fromType<E>().valueToKey(value);
    return key ? QByteArray(key) : QByteArray::number(value);
}

// Cuts or zero-pads to exactly the given length: "AB" at length 4 gives 41 42 00 00, "ABCDE" gives
// "ABCD".
QByteArray sizedHeader(const QByteArray &bytes, int length)
{
    QByteArray out = bytes.left(length);
    if (out.size() < length)
        out.append(QByteArray(length - out.size(), '\0'));
    return out;
}

} // namespace

// Port ----------------------------------------------------------------------------

SerialPortDescriptor::SerialPortDescriptor(const SerialPortEntry &entry) : m_entry(entry) { init(); }

SerialPortDescriptor::SerialPortDescriptor()
{
    // With no port present the entry stays empty, and hasName then keeps the send thread from
    // trying to open it.
    const QList<SerialPortEntry> ports = SerialPortList::available();
    if (!ports.isEmpty())
        m_entry = ports.first();
    init();
}

void SerialPortDescriptor::init()
{
    // The clock is held as a member and noteSend reads time through it; it must count
    // microseconds.
    m_clock = kovra::preciseTimeMicroseconds;
    if (!m_entry.systemLocation.isEmpty())
        setPortName(m_entry.systemLocation);
    qDebug() << "New serial port:" << m_entry.name << " this" << static_cast<void *>(this);
    clearError();
    // Registration comes last, since the send thread may use the port as soon as it is in the
    // list.
    SerialSendThread::addPort(this);
}

SerialPortDescriptor::~SerialPortDescriptor()
{
    qDebug() << "Desctruct serial port:" << m_entry.name << " this" << static_cast<void *>(this);
}

void SerialPortDescriptor::setData(int offset, const QByteArray &bytes)
{
    if (offset < 0)
        return; // would land before the frame
    QMutexLocker lock(&m_frameLock);
    // The offset counts behind the header: 12 bytes at offset 30 with a 4-byte header need 46.
    const int need = bytes.size() + m_headerLength + offset;
    if (m_frame.size() < need) {
        // Growing starts from a zeroed frame, so other fixtures' bytes are black until they are
        // written again. The header isn't rewritten with each write, so it is copied in here.
        m_frame = QByteArray(need, '\0');
        if (m_headerLength > 0)
            memcpy(m_frame.data(), m_header.constData(), size_t(qMin(m_header.size(), need)));
        qDebug() << "Buffer resized:" << need;
    }
    memcpy(m_frame.data() + m_headerLength + offset, bytes.constData(), size_t(bytes.size()));
    // Several writes before the next pass go out together as one frame.
    m_pending = true;
}

void SerialPortDescriptor::setHeader(const QString &text)
{
    // The full text is kept although the header may be cut, so raising the length later brings the
    // cut characters back.
    m_headerText = text;
    QMutexLocker lock(&m_frameLock);
    m_header = m_headerLength > 0 ? sizedHeader(text.toLatin1(), m_headerLength) : QByteArray();
    // The frame may still be empty or shorter than the header, hence the smaller size. The frame
    // isn't marked pending, so a new header goes out with the next pixel data.
    memcpy(m_frame.data(), m_header.constData(), size_t(qMin(m_header.size(), m_frame.size())));
}

void SerialPortDescriptor::setHeaderLength(int length)
{
    {
        // setHeader takes the same lock, so this scope has to end before the call below.
        QMutexLocker lock(&m_frameLock);
        m_headerLength = qBound(0, length, kMaxHeader);
    }
    setHeader(m_headerText);
}

QByteArray SerialPortDescriptor::header() const
{
    QMutexLocker lock(&m_frameLock);
    return m_header;
}

QByteArray SerialPortDescriptor::frame() const
{
    QMutexLocker lock(&m_frameLock);
    return m_frame;
}

bool SerialPortDescriptor::isPending() const
{
    QMutexLocker lock(&m_frameLock);
    return m_pending;
}

// Settings --------------------------------------------------------------------------

void SerialPortDescriptor::settingsChanged()
{
    // The send thread reads both flags at its next send. Clearing the error matters after a failed
    // open, because sendPending doesn't try again while an error stands.
    m_clearError = true;
    m_reopen = true;
}

void SerialPortDescriptor::setSetting(qint32 &setting, qint32 value)
{
    setting = value;
    settingsChanged();
}

void SerialPortDescriptor::setBaudRateValue(qint32 baud) { setSetting(m_baud, baud); }
void SerialPortDescriptor::setDataBitsValue(qint32 bits) { setSetting(m_dataBits, bits); }
void SerialPortDescriptor::setParityValue(qint32 parity) { setSetting(m_parity, parity); }
void SerialPortDescriptor::setStopBitsValue(qint32 bits) { setSetting(m_stopBits, bits); }
void SerialPortDescriptor::setFlowControlValue(qint32 flow) { setSetting(m_flow, flow); }

void SerialPortDescriptor::saveSettings(QDataStream &stream) const
{
    // restoreSettings reads these values in the same order and types, so a change here needs one
    // there.
    stream << m_baud << m_dataBits << m_parity << m_stopBits << m_flow << m_headerLength << header();
}

void SerialPortDescriptor::restoreSettings(QDataStream &stream)
{
    qint32 length = 0;
    QByteArray bytes;
    stream >> m_baud >> m_dataBits >> m_parity >> m_stopBits >> m_flow >> length >> bytes;
    {
        QMutexLocker lock(&m_frameLock);
        // A file's length is held to the panel's range.
        m_headerLength = qBound(0, length, kMaxHeader);
        // Sizing the bytes to the bounded length keeps m_header and m_headerLength equal, whatever
        // length the stored array had.
        m_header = sizedHeader(bytes, m_headerLength);
        memcpy(m_frame.data(), m_header.constData(), size_t(qMin(m_header.size(), m_frame.size())));
    }
    // The text ends at the first zero byte, so padding doesn't show up in the editor: 41 42 00 00
    // reads back as "AB".
    m_headerText = QString::fromLatin1(m_header.constData(), int(qstrnlen(m_header.constData(), uint(m_header.size()))));
    m_reopen = true;
}

void SerialPortDescriptor::takeName(const QString &name)
{
    // hasName and sendPending read the entry on the send thread, so it changes under the frame
    // lock. The name doubles as the system location, and m_rename makes the thread apply it.
    QMutexLocker lock(&m_frameLock);
    m_entry = SerialPortEntry();
    m_entry.name = name;
    m_entry.systemLocation = name;
    m_rename = true;
    m_reopen = true;
}

QString SerialPortDescriptor::longDescription() const
{
    // The port is looked up at each call, so one that has been unplugged reads "N/A" even while
    // this object still holds its entry.
    SerialPortEntry e;
    if (!SerialPortList::find(m_entry.name, &e))
        return QStringLiteral("N/A");
    return e.name + QStringLiteral(" [") + e.manufacturer + QLatin1Char('/') + e.serialNumber + QLatin1Char(']');
}

QString SerialPortDescriptor::shortDescription() const
{
    SerialPortEntry e;
    if (!SerialPortList::find(m_entry.name, &e))
        return QStringLiteral("N/A");
    // A 12-letter "Manufacturer" is shown as "Manufactur...".
    const QString maker = e.manufacturer.size() > 10 ? e.manufacturer.left(10) + QStringLiteral("...") : e.manufacturer;
    return e.name + QStringLiteral(" [") + maker + QLatin1Char(']');
}

QString SerialPortDescriptor::errorText(int error)
{
    // Codes without a case, NoError among them, get the unknown text, so statusText checks for
    // NoError first.
    switch (error) {
    case DeviceNotFoundError: return QStringLiteral("DeviceNotFoundError: attempting to open an non-existing device");
    case PermissionError:
        return QStringLiteral("PermissionError: attempting to open an already opened device by another process or a "
                              "user not having enough permission and credentials to open");
    case OpenError: return QStringLiteral("OpenError: attempting to open an already opened device");
    case WriteError: return QStringLiteral("WriteError: I/O error occurred while writing the data");
    case ReadError: return QStringLiteral("ReadError: I/O error occurred while reading the data");
    case ResourceError:
        return QStringLiteral("ResourceError:  I/O error occurred when a resource becomes unavailable, e.g. when the "
                              "device is unexpectedly removed from the system");
    case UnsupportedOperationError:
        return QStringLiteral("UnsupportedOperationError:  The requested device operation is not supported or "
                              "prohibited by the running operating system");
    case TimeoutError: return QStringLiteral("TimeoutError: timeout error");
    case NotOpenError: return QStringLiteral("NotOpenError: unidentified error");
    default: return QStringLiteral("UnknownError: unidentified error occurred");
    }
}

QString SerialPortDescriptor::statusText() const
{
    // The identifiers are padded to four hex digits, so 255 shows as 0x00ff. The rate is loaded
    // from an atomic because the send thread updates it.
    QString text = QStringLiteral("<b>Manufacturer:</b> %1<br/><b>Vendor identifier:</b> 0x%2<br/><b>Product "
                                  "identifier:</b> 0x%3<br/><b>Serial number:</b> %4<br/><b>FPS:</b> %5<br/>")
                       .arg(m_entry.manufacturer)
                       .arg(m_entry.vendorId, 4, 16, QLatin1Char('0'))
                       .arg(m_entry.productId, 4, 16, QLatin1Char('0'))
                       .arg(m_entry.serialNumber)
                       .arg(m_fps.load(), 0, 'f', 2);
    if (m_lastError != NoError)
        text += QStringLiteral("<b style='color: #FF3311'>") + errorText(m_lastError) + QStringLiteral("</b><br/>");
    return text;
}

void SerialPortDescriptor::updateInfo()
{
    if (m_panel && m_status) // the label goes with its panel
        m_status->setText(statusText());
}

QWidget *SerialPortDescriptor::createSettingsWidget(QWidget *parent)
{
    auto *panel = new QWidget(parent);
    m_panel = panel;
    auto *grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 8);
    grid->setVerticalSpacing(8);

    grid->addWidget(new QLabel(QStringLiteral("Baudrate:"), panel), 0, 0);
    m_baudBox = new QComboBox(panel);
    m_baudBox->setEditable(true);
    for (qint32 rate : QSerialPortInfo::standardBaudRates())
        m_baudBox->addItem(QString::number(rate));
    // Sets the text rather than an index so that a rate outside the standard list is shown as
    // well. This comes before the connect, so it doesn't request a reopen.
    m_baudBox->setEditText(QString::number(m_baud));
    grid->addWidget(m_baudBox, 0, 1);
    // The panel is the context: the port itself lives on the send thread.
    connect(m_baudBox, &QComboBox::currentTextChanged, panel, [this](const QString &text) {
        // This runs on each edit of the text. Text that isn't a whole number, such as an emptied
        // box, leaves the last rate in force.
        bool ok = false;
        const int baud = text.toInt(&ok);
        if (ok)
            setBaudRateValue(baud);
    });

    auto *advanced = new QWidget(panel);
    auto *inner = new QGridLayout(advanced);
    inner->setContentsMargins(2, 8, 2, 2);
    inner->setVerticalSpacing(8);
    struct Row
    {
        const char *label;
        QStringList items;
        int index;
        QComboBox **box;
        std::function<void(int)> apply;
    };
    // Each row maps a stored value to a list position and back. 8 data bits are item 3. Parity
    // skips the value 1, so Even is value 2 at item 1, and item 1 is stored as 2 again. Stop bits
    // are shifted by one, so "1,5" is value 3.
    const Row rows[] = {
        {"Data bits", {"5", "6", "7", "8"}, m_dataBits - 5, &m_dataBox, [this](int i) { setDataBitsValue(i + 5); }},
        {"Parity",
         {"No parity", "Even", "Odd", "Space", "Mark"},
         m_parity == 0 ? 0 : m_parity - 1,
         &m_parityBox,
         [this](int i) { setParityValue(i == 0 ? 0 : i + 1); }},
        {"Stop bits", {"1", "2", "1,5"}, m_stopBits - 1, &m_stopBox, [this](int i) { setStopBitsValue(i + 1); }},
        {"Flow ctrl",
         {"No", "HW (RTS/CTS)", "SW (XON/XOFF)"},
         m_flow,
         &m_flowBox,
         [this](int i) { setFlowControlValue(i); }},
    };
    int r = 0;
    for (const Row &row : rows) {
        inner->addWidget(new QLabel(QString::fromLatin1(row.label), advanced), r, 0);
        auto *box = new QComboBox(advanced);
        box->addItems(row.items);
        // A stored value outside the list leaves the box blank instead of changing the setting; it
        // stays until the user picks an item.
        box->setCurrentIndex(row.index >= 0 && row.index < row.items.size() ? row.index : -1);
        // The handler needs its own copy, since the rows are gone once this method returns.
        const auto apply = row.apply;
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), panel, [apply](int i) {
            if (i >= 0)
                apply(i);
        });
        *row.box = box;
        inner->addWidget(box, r++, 1);
    }
    grid->addWidget(new SlideBox(panel, advanced, QStringLiteral("Advanced parameters"), false), 1, 0, 1, 2);

    grid->addWidget(new QLabel(QStringLiteral("Header len"), panel), 2, 0);
    m_headerBox = new QSpinBox(panel);
    m_headerBox->setRange(0, kMaxHeader);
    m_headerBox->setFixedHeight(24);
    // Set before the signal is connected, so showing the length doesn't rewrite the header.
    m_headerBox->setValue(m_headerLength);
    grid->addWidget(m_headerBox, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Header data"), panel), 3, 0);
    m_headerEdit = new LineEditWidget(m_headerText, panel);
    grid->addWidget(m_headerEdit, 3, 1);
    connect(m_headerBox, QOverload<int>::of(&QSpinBox::valueChanged), panel,
            [this](int length) { setHeaderLength(length); });
    // textEdited reports typing but not text set by code.
    connect(m_headerEdit, &QLineEdit::textEdited, panel, [this](const QString &text) { setHeader(text); });

    m_status = new QLabel(panel);
    m_status->setMaximumWidth(200);
    m_status->setWordWrap(true);
    m_status->setFont(kovra::theme::resizedFont(m_status->font(), -3));
    m_status->setStyleSheet(QStringLiteral("QLabel { color: #888888 }"));
    grid->addWidget(m_status, 4, 0, 1, 2);
    // Fills the label at once instead of leaving it blank until the next timer tick.
    updateInfo();
    return panel;
}

// Gives the port up from the panel's side: the widgets go first, then the send thread is asked to
// close the port. The caller must already have dropped its pointer so that no new data arrives.
void SerialPortDescriptor::release()
{
    qDebug() << "release serial port:" << m_entry.name << " this" << static_cast<void *>(this);
    if (m_panel) {
        m_panel->hide();
        m_panel->deleteLater();
    }
    // updateInfo tests these pointers, so they are cleared before the wait.
    m_panel = nullptr;
    m_baudBox = m_dataBox = m_parityBox = m_stopBox = m_flowBox = nullptr;
    m_headerBox = nullptr;
    m_headerEdit = nullptr;
    m_status = nullptr;
    // From here sendPending returns at once and serviceRelease closes the port. The wait below
    // makes at most 300 steps of 10 ms.
    m_release = true;
    // The send thread closes it within a pass; a write in progress takes at
    // most its 2000 ms.
    for (int waited = 0; !m_closed && waited < 3000; waited += 10)
        QThread::msleep(10);
    // The send thread may delete this object at any moment after the call, so nothing may use it
    // afterwards.
    SerialSendThread::removePort(this);
}

// Send thread side --------------------------------------------------------------------

void SerialPortDescriptor::sendPending()
{
    if (m_release)
        return;
    QByteArray copy;
    bool rename = false;
    QString location;
    {
        QMutexLocker lock(&m_frameLock);
        if (!m_pending)
            return;
        // The copy shares its bytes with the frame until setData changes the frame, so the lock is
        // held briefly and the slow write runs without it.
        copy = m_frame;
        // Cleared before the write, so data arriving during it marks the frame again and goes out
        // in the next pass.
        m_pending = false;
        // Taken under the same lock as the location, so a rename is paired with the name it
        // belongs to.
        rename = m_rename.exchange(false);
        location = m_entry.systemLocation;
    }
    // An open port is closed here and opened again below with the current settings; a new name
    // also has to be set while the port is closed.
    if (m_reopen.exchange(false) || rename) {
        if (isOpen())
            close();
        m_closed = true;
    }
    if (rename)
        setPortName(location);
    if (m_clearError.exchange(false))
        clearError();
    // Marks the frame for another try. The bytes are still in m_frame, so the retry sends the
    // newest state rather than this copy.
    const auto repend = [this] {
        QMutexLocker lock(&m_frameLock);
        m_pending = true;
    };
    if (!isOpen()) {
        // An error left from an earlier attempt blocks another open until a settings change raises
        // m_clearError.
        if (error() != NoError) {
            m_lastError = error();
            qCDebug(lcMsg) << "Error code:" << enumName<SerialPortError>(error()).constData();
            repend();
            return;
        }
        qCDebug(lcMsg).nospace() << "Creating a serial port with baudrate:" << m_baud
                                 << " databits:" << enumName<DataBits>(m_dataBits).constData()
                                 << " parity:" << enumName<Parity>(m_parity).constData()
                                 << " stopbits:" << enumName<StopBits>(m_stopBits).constData()
                                 << " flowcontrol:" << enumName<FlowControl>(m_flow).constData();
        // QSerialPort keeps settings made while closed and applies them on opening, so these calls
        // come before open.
        setBaudRate(m_baud, AllDirections);
        setDataBits(DataBits(m_dataBits));
        setParity(Parity(m_parity));
        setStopBits(StopBits(m_stopBits));
        setFlowControl(FlowControl(m_flow));
        if (!open(QIODevice::WriteOnly)) {
            m_lastError = error();
            qCWarning(lcMsg).noquote() << QStringLiteral("Opening serial port is failed. Error message: ") +
                                              errorString() + QStringLiteral(" error code:") +
                                              QString::fromLatin1(enumName<SerialPortError>(error()));
            repend();
            return;
        }
        m_closed = false;
    }
    write(copy);
    // This thread runs no event loop, so the bytes are pushed out by this wait. It blocks for up
    // to 2000 ms, and the other ports wait along with it.
    waitForBytesWritten(2000);
    m_lastError = error();
    noteSend();
}

// Averages the last kRateIntervals gaps between sends in a ring: gaps averaging 20000 microseconds
// give 1000000 / 20000 = 50 frames a second. It also counts a write that ended in an error.
void SerialPortDescriptor::noteSend()
{
    const qint64 now = m_clock();
    // Zero means nothing has been sent yet; the first send just records its time.
    if (m_lastSend != 0) {
        const qint64 interval = now - m_lastSend;
        // In a full ring the next slot holds the oldest gap, so it leaves the sum before being
        // overwritten.
        if (m_intervalCount == kRateIntervals)
            m_intervalSum -= m_intervals[m_intervalNext];
        else
            ++m_intervalCount;
        m_intervals[m_intervalNext] = interval;
        m_intervalNext = (m_intervalNext + 1) % kRateIntervals;
        m_intervalSum += interval;
        // A sum of zero, from sends within one clock tick, would divide by zero; the previous rate
        // stays.
        if (m_intervalSum > 0)
            m_fps = 1000000.0 / (double(m_intervalSum) / m_intervalCount);
    }
    m_lastSend = now;
}

bool SerialPortDescriptor::hasName() const
{
    QMutexLocker lock(&m_frameLock);
    return !m_entry.name.isEmpty();
}

// Runs on the send thread, where the port is used, and sets the flag that release waits for. It is
// called for nameless ports too, so that they don't hold release up.
void SerialPortDescriptor::serviceRelease()
{
    if (!m_release)
        return;
    if (isOpen())
        close();
    m_closed = true;
}

// Send thread ----------------------------------------------------------------------------

void SerialSendThread::addPort(SerialPortDescriptor *port)
{
    QMutexLocker threadLock(&g_threadLock);
    // The first port starts the thread, as does the first one added after the last was removed.
    if (!g_thread) {
        g_thread = new SerialSendThread();
        g_thread->start(QThread::InheritPriority);
    }
    {
        QMutexLocker lock(&g_thread->m_listLock);
        g_thread->m_ports.append(port);
    }
    // moveToThread has to be called from the thread the object currently belongs to, so a port
    // must be registered by the thread that created it.
    port->moveToThread(g_thread);
}

void SerialSendThread::removePort(SerialPortDescriptor *port)
{
    QMutexLocker threadLock(&g_threadLock);
    SerialSendThread *thread = g_thread;
    if (!thread)
        return;
    bool last = false;
    {
        QMutexLocker lock(&thread->m_listLock);
        // A port is retired just when it was still listed, so a second call can't queue it for
        // deletion twice.
        if (thread->m_ports.removeAll(port) > 0)
            thread->m_retired.append(port);
        last = thread->m_ports.isEmpty();
    }
    if (!last)
        return;
    // Cleared first, so a port added later gets a thread of its own even if this one is still
    // finishing a write.
    g_thread = nullptr;
    thread->m_running = false;
    // run deletes the retired ports before it returns, so the last port is gone once this wait
    // succeeds.
    if (thread->wait(2000)) {
        delete thread;
    } else {
        // Still inside a write: it goes once it ends, never before.
        qCWarning(lcMsg) << "Serial send thread still busy; it ends after its write";
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    }
}

SerialSendThread *SerialSendThread::existing()
{
    QMutexLocker threadLock(&g_threadLock);
    // Null when no port is registered.
    return g_thread;
}

int SerialSendThread::portCount() const
{
    QMutexLocker lock(&m_listLock);
    return m_ports.size();
}

void SerialSendThread::deleteRetired()
{
    QList<SerialPortDescriptor *> retired;
    {
        QMutexLocker lock(&m_listLock);
        // The list is swapped out so that the destructors run without the lock.
        retired.swap(m_retired);
    }
    qDeleteAll(retired);
}

void SerialSendThread::run()
{
    while (m_running) {
        QList<SerialPortDescriptor *> ports;
        QList<SerialPortDescriptor *> retired;
        {
            // Both lists are taken under one lock, so a port is either in this pass or up for
            // deletion. One removed during the pass is deleted in a later pass, after the copy
            // that still names it is gone.
            QMutexLocker lock(&m_listLock);
            ports = m_ports;
            retired.swap(m_retired);
        }
        // Retired ports are in no list this pass can see.
        qDeleteAll(retired);
        for (SerialPortDescriptor *port : qAsConst(ports)) {
            if (port->hasName())
                port->sendPending();
            // Called after sendPending, so a release requested during a write is answered in the
            // same pass.
            port->serviceRelease();
        }
        kovra::sleepPrecise(kPassSleep100ns);
    }
    // Catches ports retired after the last pass took its lists, the final port among them.
    deleteRetired();
}
