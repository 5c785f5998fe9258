#pragma once
// Takes, in place of the system's opener, what the program hands the desktop
// services for the schemes given, for as long as it lives.
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace kovra::test {

class OpenRecorder : public QObject
{
    Q_OBJECT
public:
    explicit OpenRecorder(const QStringList &schemes);
    ~OpenRecorder() override;
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url);

private:
    QStringList m_schemes;
};

} // namespace kovra::test
