#pragma once
#include <QDialog>
#include <QMap>

#include "sources/capdeviceinfo.h"

class QCheckBox;
class QComboBox;
class QSpinBox;
class WorkContext;

// The dialog of a network media link: the link with its history and the
// network cache time, both kept in the work context's shell parameter map.
class OpenLinkForm : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kHistoryKeys = 20;

    OpenLinkForm(WorkContext *context, QWidget *parent = nullptr);
    // Puts the history and the cache time back into the map.
    ~OpenLinkForm() override;

    CapDeviceInfo deviceInfo() const;
    // A network link as the dialog makes it; `cacheMs` below 0: no cache.
    static CapDeviceInfo linkDeviceInfo(const QString &link, float cacheMs);
    static QHash<QString, QVariant> networkLinkOptions();

    QComboBox *linkBox() const { return m_link; }
    QCheckBox *cacheCheckBox() const { return m_enableCache; }
    QSpinBox *cacheSpinBox() const { return m_cache; }

private:
    WorkContext *m_context;
    QMap<int, QString> m_history;
    QComboBox *m_link = nullptr;
    QCheckBox *m_enableCache = nullptr;
    QSpinBox *m_cache = nullptr;
};
