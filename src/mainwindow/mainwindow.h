#pragma once
#include <QMainWindow>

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

private:
    WorkContext *m_context;
    QString m_agentKey;
};

} // namespace kovra
