#pragma once
#include <QMainWindow>
#include <memory>

class OSCPort;
class WorkContext;

namespace kovra {

// The editor's main window.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    MainWindow(WorkContext *context, QWidget *parent, const QString &agentKey, const QString &projectFile,
               bool disableRestore, bool openDisplay, bool openMultiDisplay, int displayIndex);
    ~MainWindow() override;

    OSCPort *oscInputPort() const { return m_oscInput.get(); }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    WorkContext *m_context;
    QString m_agentKey;
    std::unique_ptr<OSCPort> m_oscInput;
};

} // namespace kovra
