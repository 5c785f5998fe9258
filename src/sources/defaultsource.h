#pragma once
#include <QByteArray>
#include <QStringList>

#include "sources/areasource.h"

class QOpenGLTexture;

// The picture of slices without a source: a grey checkerboard with a white
// cross and three corner marks, drawn once per process into a shared texture.
class DefaultSource : public AreaSource
{
public:
    static constexpr int kPatternSize = 1024;

    DefaultSource(WorkContext *context, const QString &name, const QString &id);
    ~DefaultSource() override;

    int sourceType() const override { return TypeImage; }
    void setupGL(QOpenGLContext *context) override;
    QString displayName() const override { return QStringLiteral("No source"); }
    QString typeName() const override { return QStringLiteral("No source"); }

    // The pattern as drawn before the upload (not mirrored).
    static QImage patternImage(const QSize &size);
    static QOpenGLTexture *sharedPatternTexture();
};

// The agents directory's description of one plug-in instance.
struct AgentDescription
{
    static constexpr int kSize = 168;
    static constexpr int kNameSize = 128;

    QByteArray positionName; // up to 127 bytes, 8-bit text
    qint32 viewport[4] = {0, 0, -1, -1};
    qint32 hardwareWidth = 0, hardwareHeight = 0;
    qint32 inputWidth = 0, inputHeight = 0;
    QByteArray tail = QByteArray(8, '\0');

    // The 168-byte layout (little-endian, zero-terminated name).
    static AgentDescription fromBytes(const QByteArray &bytes);
    QByteArray toBytes() const;
};

// One FFGL plug-in instance that runs this editor as its agent; shows the
// default pattern here, the host's picture in the plug-in.
class AgentBindSource : public DefaultSource
{
    Q_OBJECT
public:
    AgentBindSource(WorkContext *context, const QString &name, const QString &id);
    AgentBindSource(int agentId, WorkContext *context, const QString &positionName);
    ~AgentBindSource() override;

    int sourceType() const override { return TypeAgentBind; }
    int agentId() const override { return m_agentId; }
    void setAgentId(int id) { m_agentId = id; }
    QList<Parameter *> parameters() override;
    QString displayName() const override { return QStringLiteral("External FFGL source"); }
    QString typeName() const override { return QStringLiteral("External FFGL source"); }

    void setDescription(const AgentDescription &description);
    const AgentDescription &description() const { return m_description; }
    QString agentName() const;
    QStringList positionChoices(int *index) const;
    SelectorParameter *positionParameter() const { return m_position; }

private:
    void buildPositionParameter();
    void applyPosition();

    int m_agentId = -1;
    AgentDescription m_description;
    SelectorParameter *m_position = nullptr;
};
