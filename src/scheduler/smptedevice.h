#pragma once
#include <QAudio>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "scheduler/ltcreader.h"

class QAudioInput;
class QIODevice;

// One SMPTE linear-timecode input read from an audio input: state 0 (no
// signal), 1 (signal) or 2 (input error), and the last decoded time of day
// plus the time offset.
class SMPTEDevice : public QObject
{
    Q_OBJECT
public:
    enum State { NoSignal = 0, Detected = 1, InputError = 2 };
    static constexpr int kSampleRate = 48000;
    // This much of the stream without a frame: the signal is lost (five
    // frames at 25 fps).
    static constexpr int kLossMs = 200;
    // No frame for this long: the signal is lost too; no audio for this
    // long from an input no longer listed: an input error.
    static constexpr int kStallMs = 1000;
    // Sample slack between two frames that detect a signal.
    static constexpr int kAdjacentSamples = 64;

    explicit SMPTEDevice(const QString &name, QObject *parent = nullptr);
    ~SMPTEDevice() override;

    QString name() const { return m_name; }
    int state() const { return m_state; }
    // Today at the last decoded time (plus the offset).
    QDateTime currentTime() const { return QDateTime(QDate::currentDate(), m_time); }
    QTime timeOfDay() const { return m_time; }
    double frameRate() const { return m_reader.frameRate(); }
    void setFrameRate(double fps);
    int timeOffset() const { return m_offsetMs; }
    void setTimeOffset(int ms) { m_offsetMs = ms; }

    // The machine's audio inputs, by name.
    static QStringList inputNames();
    QString inputName() const { return m_inputName; }
    // Opens the named input (empty: closes); false when it is not found
    // or cannot be opened.
    bool openInput(const QString &name);
    void closeInput();
    bool isOpen() const { return bool(m_input); }

    // Decodes samples of the stream (mono, 16-bit).
    void writeSamples(const qint16 *samples, int count);

signals:
    void newFrame();
    void stateChanged();

public slots:
    void inputStateChanged(QAudio::State state);

private:
    void readAudio();
    void setState(int state);
    void signalLost();
    void stalled();
    void watchInput();
    void inputFailed(QAudio::Error error);

    QString m_name;
    int m_state = NoSignal;
    QTime m_time{0, 0};
    int m_offsetMs = 0;
    LtcReader m_reader;
    qint64 m_lastEnd = -1;
    qint64 m_lastFrameAt = -1; // stream position of the last frame taken
    bool m_frameSinceTimer = false;
    QTimer m_lossTimer;
    QString m_inputName;
    std::unique_ptr<QAudioInput> m_input;
    QPointer<QIODevice> m_stream;
    int m_channels = 1;
    QByteArray m_pending;
    QTimer m_watchTimer;
    qint64 m_bytesSinceWatch = 0;
};
