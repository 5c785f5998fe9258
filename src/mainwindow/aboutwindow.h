#pragma once
#include <QMainWindow>

class QLabel;
class QPushButton;

namespace kovra {
class UpdaterSupport;
}

// The product, its version, the libraries this build links and, when the
// update server knows a newer release, a link to it. Made once per main
// window; closing only hides it.
class AboutWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit AboutWindow(QWidget *parent = nullptr);

    // The credits with the run-time versions of the linked libraries.
    static QString credits();

public slots:
    void existUpdate();
    void on_pushButton_2_clicked();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    kovra::UpdaterSupport *m_updater = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_version = nullptr;
    QLabel *m_update = nullptr;
    QLabel *m_credits = nullptr;
};
