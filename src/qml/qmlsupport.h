/*
 * Declares what a scene uses to exchange values with the program and to draw a line.
 * SourceProperty keeps its own copy of every setting and, while bound, a link to a parameter that
 * other properties may share. Setters return early for an equal value, so that bindings running in
 * both directions settle. Line keeps only its ends, colour and pen width, and derives its item
 * geometry from them.
 */
#pragma once
#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QVariant>

class Parameter;
#include "qml/qmleditorsource2.h"
class QScreen;
class QWindow;

// An invisible scene item that declares one value of the scene; the scene's
// source shows it as a parameter and the value flows both ways.
class SourceProperty : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(PropertyValueType valuetype READ valuetype WRITE setValuetype NOTIFY valuetypeChanged)
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(QString name READ name WRITE setname NOTIFY nameChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
    Q_PROPERTY(QString oscName READ oscName WRITE setOscName NOTIFY oscNameChanged)
    Q_PROPERTY(QVariant valueMax READ getValueMax WRITE valueMax NOTIFY valueMaxChanged)
    Q_PROPERTY(QVariant valueMin READ getValueMin WRITE valueMin NOTIFY valueMinChanged)
    Q_PROPERTY(bool showInKovra READ showInKovra WRITE setShowInKovra NOTIFY showInKovraChanged)
    Q_PROPERTY(QVariant valuesList READ valuesList WRITE setValuesList NOTIFY valuesListChanged)
public:
    // Scenes can use these by name or number, and createParameter switches on them, so a new type
    // needs a case there.
    enum PropertyValueType { Real = 0, Number = 1, Boolean = 2, String = 3, Button = 4, Color = 5, Selector = 6 };
    Q_ENUM(PropertyValueType)

    explicit SourceProperty(QQuickItem *parent = nullptr);
    ~SourceProperty() override;

    PropertyValueType valuetype() const { return m_valuetype; }
    QVariant value() const { return m_value; }
    QString name() const { return m_name; }
    QString description() const { return m_description; }
    QString oscName() const { return m_oscName; }
    QVariant getValueMax() const { return m_valueMax; }
    QVariant getValueMin() const { return m_valueMin; }
    bool showInKovra() const { return m_showInKovra; }
    QVariant valuesList() const { return m_valuesList; }

    QString parameterKey() const;
    // Null while the item is unbound; the pointer is good only until the last sharing property
    // unbinds.
    Parameter *boundParameter() const { return m_parameter; }
    QMLEditorSource2 *boundSource() const { return m_source; }
    // Null (and the warning) for a value type outside the enum.
    Parameter *createParameter();

signals:
    void valueChanged(QVariant value);
    void descriptionChanged(QString description);
    void valuetypeChanged();
    void nameChanged(QString name);
    void valueMinChanged(QVariant valueMin);
    void valueMaxChanged(QVariant valueMax);
    void showInKovraChanged(bool showInKovra);
    void oscNameChanged(QString oscName);
    void valuesListChanged(QVariant valuesList);

public slots:
    void windowChangedSlot(QQuickWindow *window);
    void setValue(const QVariant &value);
    void setValuetype(PropertyValueType type);
    void setname(const QString &name);
    void setDescription(const QString &description);
    // The setter of the valueMin property, despite its form; getValueMin reads it.
    void valueMin(const QVariant &value);
    void valueMax(const QVariant &value);
    void setShowInKovra(bool show);
    void setOscName(const QString &name);
    void setValuesList(const QVariant &list);

private:
    void attach();
    // Gives up this item's share; the last one removes the parameter from the source and deletes
    // it. Does nothing when no parameter is bound.
    void unbind();
    // Pulls the parameter's value into m_value. A Button signals each time, the others only when
    // the value differs or a colour was not yet held as a QColor.
    void parameterChanged();

    PropertyValueType m_valuetype = Real;
    QVariant m_value = 0.0;
    // Properties left with this default and no oscName have the same key, "noname", and so share
    // one parameter within a scene.
    QString m_name = QStringLiteral("noname");
    QString m_description;
    // Empty means that the key is derived from m_name.
    QString m_oscName;
    // Upper end of the range given to the parameter on attach, except for a Button; a String
    // replaces it when it makes the parameter.
    QVariant m_valueMax = 1.0;
    QVariant m_valueMin = 0.0;
    bool m_showInKovra = true;
    QVariant m_valuesList;
    // Turns null by itself if the source is destroyed before this item.
    QPointer<QMLEditorSource2> m_source;
    // Not owned by this item alone: the count in parameterUsers decides which unbind deletes it.
    Parameter *m_parameter = nullptr;
    QMetaObject::Connection m_parameterLink;
};

// Object names by which a scene marks its output and UI items, and the
// device pixel ratio.
class KovraSupportClass : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString ContentForKovra READ contentForKovra CONSTANT)
    Q_PROPERTY(QString ContentForKovraUI READ contentForKovraUI CONSTANT)
    Q_PROPERTY(double pixelRatio READ pixelRatio NOTIFY pixelRatioChanged)
public:
    explicit KovraSupportClass(QWindow *window = nullptr);
    static QString contentForKovra() { return QStringLiteral("CONTENT_FOR_KOVRA_OUT"); }
    static QString contentForKovraUI() { return QStringLiteral("CONTENT_FOR_KOVRA_UI"); }
    double pixelRatio() const;

signals:
    void pixelRatioChanged(double ratio);

public slots:
    void screenChanged(QScreen *screen);

private:
    // Weak, as the window may go first; pixelRatio then asks the application.
    QPointer<QWindow> m_window;
};

// A painted straight line between two points of the parent's coordinates.
class Line : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(int x1 READ x1 WRITE setX1 NOTIFY x1Changed)
    Q_PROPERTY(int y1 READ y1 WRITE setY1 NOTIFY y1Changed)
    Q_PROPERTY(int x2 READ x2 WRITE setX2 NOTIFY x2Changed)
    Q_PROPERTY(int y2 READ y2 WRITE setY2 NOTIFY y2Changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(int penWidth READ penWidth WRITE setPenWidth NOTIFY penWidthChanged)
public:
    explicit Line(QQuickItem *parent = nullptr);
    int x1() const { return m_x1; }
    int y1() const { return m_y1; }
    int x2() const { return m_x2; }
    int y2() const { return m_y2; }
    QColor color() const { return m_color; }
    int penWidth() const { return m_penWidth; }
    void setX1(int v);
    void setY1(int v);
    void setX2(int v);
    void setY2(int v);
    void setColor(const QColor &c);
    void setPenWidth(int w);
    void paint(QPainter *painter) override;
    // The line's ends in item coordinates.
    QLine lineInItem() const;

signals:
    void x1Changed();
    void y1Changed();
    void x2Changed();
    void y2Changed();
    void colorChanged();
    void penWidthChanged();

private:
    // Takes the field and its signal, so that one body serves five setters.
    void setInt(int &field, int v, void (Line::*signal)());
    // Must run after a change to an end or the pen width and before the repaint; setInt keeps that
    // order.
    void updateGeometry();

    int m_x1 = 0, m_y1 = 0, m_x2 = 0, m_y2 = 0;
    QColor m_color;
    // Halved as an integer for the margin: 1 gives 0, 3 gives 1.
    int m_penWidth = 1;
};
