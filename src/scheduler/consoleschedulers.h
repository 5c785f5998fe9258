#pragma once
#include <QList>
#include <QObject>
#include <functional>

class MediaManagerForm;
class SchedulerDevice;
class SMPTEDevice;
class QComboBox;
class QGroupBox;
class QLabel;

// The console's scheduler page: two SMPTE inputs bound to its
// "LTC SMPTE settings" tab and a scheduler form in each scheduler tab,
// acting on the console's decks.
class ConsoleSchedulers : public QObject
{
    Q_OBJECT
public:
    ConsoleSchedulers(MediaManagerForm *console, std::function<void()> closeWindow);
    ~ConsoleSchedulers() override;

    QList<SchedulerDevice *> schedulers() const { return m_schedulers; }
    QList<SMPTEDevice *> inputs() const { return m_inputs; }
    // Lists the machine's audio inputs again, keeping each choice.
    void refreshInputs();

private:
    struct Binding
    {
        SMPTEDevice *input = nullptr;
        QGroupBox *group = nullptr;
        QComboBox *device = nullptr;
        QLabel *status = nullptr;
    };
    void bind(int n);
    void applyInput(const Binding &b);
    void showStatus(const Binding &b);

    MediaManagerForm *m_console;
    QList<SMPTEDevice *> m_inputs;
    QList<SchedulerDevice *> m_schedulers;
    QList<Binding> m_bindings;
};
