#pragma once
// The update-information server the About window is tested against:
// python's http.server on 127.0.0.1, one stdout line per request.
#include <QStringList>

#include "support/scriptserver.h"

namespace kovra::test {

class UpdateServer
{
public:
    // `mode` and `args` as update_server.py takes them.
    bool start(const QString &mode, const QStringList &args = {})
    {
        return m_server.start(QStringList{QStringLiteral(KOVRA_UPDATE_SERVER), mode} + args);
    }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.port()); }
    // The paths of the requests received so far.
    QStringList requests()
    {
        while (m_server.process().canReadLine())
            m_lines << QString::fromUtf8(m_server.process().readLine().trimmed()).mid(4);
        return m_lines;
    }

private:
    ScriptServer m_server;
    QStringList m_lines;
};

} // namespace kovra::test
