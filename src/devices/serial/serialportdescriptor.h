#pragma once
#include <QByteArray>
#include <QMutex>
#include <QPointer>
#include <QSerialPort>
#include <QThread>
#include <atomic>

#include "core/intervalclock.h"
#include "devices/serial/serialports.h"

class QComboBox;
class QLabel;
class QSpinBox;
class QWidget;
class LineEditWidget;
class SerialSendThread;

// One serial port a serial device sends to: a header followed by the
// pixel bytes the device writes, sent whole by the send thread whenever it
// changed. The object lives on the send thread, which opens, writes and
// closes it; the main thread edits settings and raises flags the send
// thread acts on.
class SerialPortDescriptor : public QSerialPort
{
    Q_OBJECT
public:
    static constexpr int kMaxHeader = 999;
    static constexpr int kRateIntervals = 16;

    explicit SerialPortDescriptor(const SerialPortEntry &entry);
    // The first port present, or a port with an empty name.
    SerialPortDescriptor();
    ~SerialPortDescriptor() override;

    // Writer threads: places bytes behind the header and marks the frame
    // pending. The frame grows to hold them and never shrinks.
    void setData(int offset, const QByteArray &bytes);
    void setHeader(const QString &text);
    int headerLength() const { return m_headerLength; }
    void setHeaderLength(int length);
    QByteArray header() const;
    QByteArray frame() const;
    bool isPending() const;

    QWidget *createSettingsWidget(QWidget *parent = nullptr);
    QWidget *settingsWidget() const { return m_panel; }
    QComboBox *baudRateBox() const { return m_baudBox; }
    QLabel *statusLabel() const { return m_status; }
    QString statusText() const;
    void updateInfo();
    // Gives the port up: the send thread closes and destroys it. The caller
    // must not touch it afterwards.
    void release();
    void restoreSettings(QDataStream &stream);
    void saveSettings(QDataStream &stream) const;
    // Takes the name of a port that is absent; its open fails until it is.
    void takeName(const QString &name);

    QString longDescription() const;
    QString shortDescription() const;
    SerialPortEntry entry() const { return m_entry; }

    qint32 baudRateValue() const { return m_baud; }
    qint32 dataBitsValue() const { return m_dataBits; }
    qint32 parityValue() const { return m_parity; }
    qint32 stopBitsValue() const { return m_stopBits; }
    qint32 flowControlValue() const { return m_flow; }
    void setBaudRateValue(qint32 baud);
    void setDataBitsValue(qint32 bits);
    void setParityValue(qint32 parity);
    void setStopBitsValue(qint32 bits);
    void setFlowControlValue(qint32 flow);

    double framesPerSecond() const { return m_fps; }
    // The last error the send thread saw, as QSerialPort::SerialPortError.
    int lastError() const { return m_lastError; }
    static QString errorText(int error);
    // Tests time the sends on a clock of their own.
    void setClock(kovra::MicrosClock clock) { m_clock = std::move(clock); }

private:
    friend class SerialSendThread;
    void init();
    // A transmission setting changed: clear the error and reopen, on the
    // send thread.
    void settingsChanged();
    void setSetting(qint32 &setting, qint32 value);
    // Send thread only.
    void sendPending();
    void serviceRelease();
    void noteSend();
    bool hasName() const;

    SerialPortEntry m_entry;
    QPointer<QWidget> m_panel;
    QComboBox *m_baudBox = nullptr;
    QComboBox *m_dataBox = nullptr;
    QComboBox *m_parityBox = nullptr;
    QComboBox *m_stopBox = nullptr;
    QComboBox *m_flowBox = nullptr;
    QSpinBox *m_headerBox = nullptr;
    LineEditWidget *m_headerEdit = nullptr;
    QLabel *m_status = nullptr;
    QString m_headerText;

    qint32 m_headerLength = 0;
    QByteArray m_frame;
    QByteArray m_header;
    mutable QMutex m_frameLock;
    bool m_pending = false;
    std::atomic<bool> m_release{false};
    std::atomic<bool> m_closed{true};
    std::atomic<bool> m_reopen{false};
    std::atomic<bool> m_clearError{false};
    std::atomic<bool> m_rename{false};
    std::atomic<int> m_lastError{NoError};
    qint32 m_baud = 9600;
    qint32 m_dataBits = Data8;
    qint32 m_parity = NoParity;
    qint32 m_stopBits = OneStop;
    qint32 m_flow = NoFlowControl;

    kovra::MicrosClock m_clock;
    qint64 m_intervals[kRateIntervals] = {};
    int m_intervalCount = 0;
    int m_intervalNext = 0;
    qint64 m_intervalSum = 0;
    qint64 m_lastSend = 0;
    std::atomic<double> m_fps{0.0};
};

// The one thread that sends every serial port's pending frame, a pass
// every 2 ms. Made by the first port and ended by the last port's release.
class SerialSendThread : public QThread
{
    Q_OBJECT
public:
    static constexpr qint64 kPassSleep100ns = 20000; // 2 ms

    static void addPort(SerialPortDescriptor *port);
    static void removePort(SerialPortDescriptor *port);
    // For tests: the thread serving the ports now, or null.
    static SerialSendThread *existing();
    int portCount() const;

protected:
    void run() override;

private:
    SerialSendThread() = default;
    void deleteRetired();

    mutable QMutex m_listLock;
    QList<SerialPortDescriptor *> m_ports;
    // Released ports, destroyed by the thread once no pass can see them.
    QList<SerialPortDescriptor *> m_retired;
    std::atomic<bool> m_running{true};
};
