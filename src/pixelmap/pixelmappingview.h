#pragma once
#include <QPointer>
#include <QWidget>

class ButtonWidget;
class PixelMappingForm;
class PixelMappingViewState;
class PixelMatrix;
class QLabel;
class QMenu;
class QVBoxLayout;
class Sensor;
class AutomapScreen;
class QComboBox;
class SliderWidget;
class SlideBox;
class VectorSensorCtrl;
class WorkContext;

// One sensor's box in the pixel-mapping window: its title, the tool bar of
// its kind and its picture widget. A matrix sensor gets the matrix with
// wrap orders, mute, live view, cell toggling, presets and zooms.
class PixelMappingView : public QWidget
{
    Q_OBJECT
public:
    PixelMappingView(PixelMappingForm *form, WorkContext *context, int sensorId);
    ~PixelMappingView() override;

    static QString titleFor(const Sensor *sensor);

    int sensorId() const { return m_sensorId; }
    Sensor *sensor() const;
    PixelMatrix *matrix() const { return m_matrix; }
    // The matrix widget of a custom vector sensor, else null.
    VectorSensorCtrl *vectorWidget() const { return m_vector; }
    AutomapScreen *automapScreen() const { return m_automap; }
    QComboBox *captureSelector() const { return m_capture; }
    SlideBox *box() const { return m_box; }
    QLabel *helpLabel() const { return m_help; }
    PixelMappingViewState *viewState() const { return m_state; }
    void setViewState(PixelMappingViewState *state) { m_state = state; }
    // The tool bar's buttons by caption (wrap orders by "U 0°" ... "Z 270°").
    ButtonWidget *button(const QString &name) const;
    QMenu *presetsMenu() const { return m_presets; }
    QMenu *recentMenu() const { return m_recent; }
    QString presetType() const;

    // A vector view's row is a figure, so its cells are not the nodes'
    // row-by-row order: the node of a cell (-1 without one) and back.
    int nodeOfCell(int column, int row) const;
    QPoint cellOfNode(int node) const;

    void syncMatrixCells();
    void applyDisabledPixels(const QVector<qint32> &disabled);

signals:
    void viewStateChanged();

public slots:
    void previewPixels();

private:
    void buildMatrixPanel(Sensor *sensor, QVBoxLayout *content);
    void buildVectorPanel(Sensor *sensor, QVBoxLayout *content);
    void buildAutoMapPanel(Sensor *sensor, QVBoxLayout *content);
    void buildPanel(Sensor *sensor, QVBoxLayout *content, bool vector);
    void buildPresetsMenu(const QString &type);
    void rebuildRecentMenu();

    PixelMappingForm *m_form;
    WorkContext *m_context;
    int m_sensorId;
    PixelMatrix *m_matrix = nullptr;
    VectorSensorCtrl *m_vector = nullptr; // the same widget as m_matrix
    AutomapScreen *m_automap = nullptr;
    QComboBox *m_capture = nullptr;
    PixelMappingViewState *m_state = nullptr;
    SlideBox *m_box = nullptr;
    QLabel *m_help = nullptr;
    QMenu *m_presets = nullptr;
    QMenu *m_recent = nullptr;
    QHash<QString, ButtonWidget *> m_buttons;
};
