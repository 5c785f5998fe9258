#pragma once
#include <QDialog>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QUuid>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class Project;
class ScreenWindow2;
class ScreenAvailableArranger;
class NetworkScreensArranger;
class WorkContext;
class QOpenGLFramebufferObject;

namespace kovra {
class NetworkNode;
}

// The dialog that builds a wall of displays: the selected screens' bounding
// rectangle gets the output window, the choice is kept as "MDISP". On a
// master it edits a slave's wall; on a slave it answers display requests.
class MultiDisplaySettings : public QDialog
{
    Q_OBJECT
public:
    // Without a network controller the client choice stays hidden.
    MultiDisplaySettings(WorkContext *context, Project *project, kovra::NetworkNode *network,
                         QWidget *mainWindow = nullptr);
    ~MultiDisplaySettings() override;

    void addOutputWindow(ScreenWindow2 *window);
    bool windowAdded() const { return m_windowAdded; }
    void restoreSelection();
    void storeSelection();
    void refresh();
    QSize outputSize() const;
    QOpenGLFramebufferObject *frameBuffer() const;
    void hideOutput();
    QMap<QString, QRectF> screenLayout() const;

    ScreenAvailableArranger *localArranger() const { return m_localArranger; }
    NetworkScreensArranger *networkArranger() const;
    QLabel *infoLabel() const { return m_labelInfo; }
    QComboBox *clientChoice() const { return m_clients; }
    QUuid clientId() const { return m_clientId; }
    bool networkMode() const { return m_networkMode; }

signals:
    void closed();
    void configurationChanged();

public slots:
    void networkChanged();
    void changedNetworkClient(int index);
    void displaysDataRequest(QUuid sender, QByteArray payload);
    void initLabelText();
    void openResolutionSettings();

private:
    void applyLocalLayout();
    void applyClientLayout();

    WorkContext *m_workContext;
    Project *m_project;
    kovra::NetworkNode *m_network;
    QList<ScreenWindow2 *> m_windows;
    QStackedWidget *m_pages = nullptr;
    ScreenAvailableArranger *m_localArranger = nullptr;
    QPointer<NetworkScreensArranger> m_networkArranger;
    QUuid m_clientId;
    bool m_networkMode = false;
    bool m_windowAdded = false;

    QTabWidget *m_tabs = nullptr;
    QLabel *m_labelInfo = nullptr;
    QComboBox *m_clients = nullptr;
    QPushButton *m_refresh = nullptr;
    QPushButton *m_close = nullptr;
    QMetaObject::Connection m_clientConnection;
    // A burst of layout passes (a resize) sends the client's project once.
    QTimer m_clientSend;
    QUuid m_clientToSend;
};
