#pragma once
#include <QtGlobal>

class QWidget;
class Parameter;

// Mixed into every editor widget of a parameter: binds the editor to the
// parameter and keeps it in the parameter's editor table under its host.
class IParameterWidget
{
public:
    IParameterWidget(QWidget *host, Parameter *parameter);
    virtual ~IParameterWidget();

    virtual QWidget *widget() = 0;
    virtual int widgetType() const = 0;
    virtual void setReadOnly(bool readOnly);
    virtual bool isReadOnly();
    virtual void setVisible(bool visible);
    virtual bool isHidden();
    virtual void detach();

    Parameter *parameter() const { return m_parameter; }
    QWidget *host() const { return m_host; }
    bool isDetached() const { return m_detached; }

    qint32 id = 0;

protected:
    Parameter *m_parameter = nullptr;
    QWidget *m_host = nullptr;
    bool m_detached = false;

private:
    Q_DISABLE_COPY(IParameterWidget)
};
