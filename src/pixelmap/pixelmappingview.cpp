/*
 * Builds the panel for one sensor of the project: a collapsible titled box holding a button bar, a
 * hidden help text and the picture of the sensor's pixels. The constructor chooses the picture
 * from the sensor's object type, and the bar's buttons then write straight into that picture, into
 * the sensor or, for presets, into the owning form. The sensor is kept as an id and looked up at
 * each use, so every path has to cope with it being gone. Colours travel the other way:
 * previewPixels passes the view state's samples to the picture while live view is on.
 */
#include "pixelmap/pixelmappingview.h"

#include <QDebug>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

#include "app/style/filedialogs.h"
#include "app/style/iconstylizer.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/popupbuttonwidget.h"
#include "params/widgets/slidebox.h"
#include "params/widgets/slider.h"
#include "pixelmap/automapscreen.h"
#include "pixelmap/pixelmappingconfig.h"
#include "pixelmap/pixelmappingform.h"
#include "pixelmap/pixelmappingviewstate.h"
#include "pixelmap/pixelmatrix.h"
#include "pixelmap/customvectorsensor.h"
#include "pixelmap/sensor.h"
#include "pixelmap/vectorsensorctrl.h"
#include "project/project.h"
#include "core/workcontext.h"

namespace {

// The last entry has to stay the "6)" step, because the vector panel replaces exactly that entry
// with kVectorLastStep.
const char *const kMatrixHelp[] = {
    "1) Enable and select your devices on the right side.",
    "2) Select preferred auto-wrap type under 'Wrap order' button menu.",
    "3) Create and select a target fixture in your device.",
    "4) Press left-mouse button on the first pixel and drag in a direction you want.",
    "5) Repeat 3-4 or 2-4 points for all fixtures.",
    "6) It's all. Sending of pixels will be started on changing of canvas.",
};
const char *const kVectorLastStep = "6) It's all. Sending of pixels will be started.";
// Appended to the help of both matrix and vector panels, after the last step has been settled.
const char *const kHelpTail[] = {
    "",
    "If your fixtures not exactly A x B matrix then you can enable/disable",
    "some pixels in the matrix - use the special mode by 'On/Off' button. ",
    "Use a right mouse click to unbind or change the current mapping elements.",
};

const char *const kAutoMapHelp[] = {
    "1) Enable/select your device[s] on the right side.",
    "2) Create all needed fixtures in your devices.",
    "3) Select a camera device and direct your camera at LED array.",
    "4) Move the frame to select pixel's zone.",
    "5) Press the 'Scan' button to start pixel's scanning.",
    "6) Evaluate the quality of detecting the pixel's positions. If needed repeat scaning with other parameters.",
    "7) Push the 'Finish' button",
    "8) If you need, make a fine tuning positions of pixels.",
    "9) Push the 'Save' button. It's all. Sending of pixels will be started on changing of canvas.",
    "",
    "Scanning parameters:",
    "      Threshold - clipping dark background. In the frame should appear only pixels that interest us.",
    "      Test level - brightness of the scan pixel.",
    "      Sensibility - settings of algorithm for pixel blob detection.",
    "      Latency - delay before capture videoframe for scanning.",
    "      Value depends on total latency of webcam/capture and pixel's device.",
};

// One choice of the "Wrap order" popup: how its button looks (zOrder, turn) and what it writes
// into the matrix (lineDirection, wrapToStart). The name doubles as the button's object name and
// its key in m_buttons, so it must be unique within a table.
struct WrapOrder
{
    const char *name;
    bool zOrder;
    int turn; // quarter turns clockwise
    int lineDirection;
    bool wrapToStart;
};

// The first row of each table matters: a matrix panel shows it as already pushed, and a vector
// panel clicks it. In both tables turn equals lineDirection and zOrder equals wrapToStart, so the
// icon agrees with the effect; keep them paired when adding a row.
const WrapOrder kMatrixOrders[] = {
    {"U 0°", false, 0, 0, false}, {"U 90°", false, 1, 1, false}, {"U 180°", false, 2, 2, false},
    {"U 270°", false, 3, 3, false}, {"Z 0°", true, 0, 0, true},   {"Z 90°", true, 1, 1, true},
    {"Z 180°", true, 2, 2, true},  {"Z 270°", true, 3, 3, true},
};
// Figures are rows: their lines follow each other down or up only.
const WrapOrder kVectorOrders[] = {
    {"U 90°", false, 1, 1, false},
    {"U 270°", false, 3, 3, false},
    {"Z 90°", true, 1, 1, true},
    {"Z 270°", true, 3, 3, true},
};

// The toggle argument decides whether the button keeps a pushed state: callers connect toggled for
// the switches and clicked for the one-shot actions.
ButtonWidget *smallButton(const QString &text, QWidget *parent, int width, bool toggle)
{
    auto *b = new ButtonWidget(text, parent);
    b->setFixedSize(width, 46);
    b->setSmallFont(true);
    b->checkable = toggle;
    return b;
}

} // namespace

// Works in a fixed order: find the sensor, create its picture, wrap the content in the slide box,
// then fill the content with the matching panel. The panel builders rely on m_matrix or m_automap
// already being set. If the id has no sensor, type is 0, no picture or panel is made, and the box
// stays empty with an empty title.
PixelMappingView::PixelMappingView(PixelMappingForm *form, WorkContext *context, int sensorId)
    : QWidget(form), m_form(form), m_context(context), m_sensorId(sensorId)
{
    Sensor *s = sensor();
    const quint32 type = s ? s->objectType() : 0;
    // A vector view sets m_matrix and m_vector to the same object, so code that works on cells can
    // use m_matrix for both kinds. An automap view leaves m_matrix null, which is how the cell
    // methods below recognise that they have nothing to do.
    if (type == ObjectTypeMatrixSensor)
        m_matrix = new PixelMatrix(s->columnCount(), s->rowCount());
    else if (type == ObjectTypeAutoMappingSensor)
        m_automap = new AutomapScreen(static_cast<AutoMapSensor *>(s), this);
    else if (type == ObjectTypeCustomVectorSensor)
        m_matrix = m_vector = new VectorSensorCtrl(static_cast<CustomVectorSensor *>(s), this);
    auto *content = new QWidget;
    m_box = new SlideBox(this, content, s ? titleFor(s) : QString(), true);
    connect(m_box, &SlideBox::toggledBox, this, &PixelMappingView::viewStateChanged);
    if (s) {
        // The title is computed again from the sensor found by id at that moment rather than from
        // a captured pointer. Only a name change triggers it here, although the text also contains
        // sizes or point counts.
        const auto retitle = [this] {
            if (Sensor *current = sensor())
                m_box->header->setText(titleFor(current));
        };
        connect(s, &Element::objectNameChanged, this, retitle);
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_box);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(2);
    // The black window brush set below is painted only because the widget fills its own
    // background.
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setBrush(QPalette::Window, QBrush(Qt::black));
    content->setPalette(palette);
    // The vector test must come before the matrix test: a vector view has both pointers set and
    // would otherwise get the matrix panel with all eight wrap orders.
    if (m_automap)
        buildAutoMapPanel(s, contentLayout);
    else if (m_vector)
        buildVectorPanel(s, contentLayout);
    else if (m_matrix)
        buildMatrixPanel(s, contentLayout);
}

// m_vector is only cleared, not deleted, because it points to the same object as m_matrix.
// Deleting the pictures here is compatible with Qt's parent ownership: a widget destroyed first
// removes itself from its parent, so it is not deleted again with the children.
PixelMappingView::~PixelMappingView()
{
    qDebug() << "~PixelMappingView";
    delete m_matrix;
    m_vector = nullptr;
    delete m_automap;
}

// Returns null when there is no context, no project, no element with this id, or an element that
// is not a Sensor. Callers must check the result each time, since the project can change between
// two calls.
Sensor *PixelMappingView::sensor() const
{
    Project *p = m_context ? m_context->project() : nullptr;
    return p ? qobject_cast<Sensor *>(p->element(m_sensorId)) : nullptr;
}

// Needs a non-null sensor. A matrix named "Wall" with 16 columns and 8 rows gives "Wall (matrix
// 16x8)"; the other two kinds show a point count, taken from the found points for an automatic
// sensor and from the nodes for a vector one. Other types give an empty title.
QString PixelMappingView::titleFor(const Sensor *sensor)
{
    switch (sensor->objectType()) {
    case ObjectTypeAutoMappingSensor:
        return sensor->name() +
               QStringLiteral(" (%1 points)").arg(static_cast<const AutoMapSensor *>(sensor)->foundPoints().size());
    case ObjectTypeMatrixSensor:
        return sensor->name() +
               QStringLiteral(" (matrix %1x%2)").arg(sensor->columnCount()).arg(sensor->rowCount());
    case ObjectTypeCustomVectorSensor:
        return sensor->name() + QStringLiteral(" (%1 points)").arg(sensor->nodeCount());
    default:
        return QString();
    }
}

// Gives null for an unknown name. Keys are the names used when the panel was built, including the
// line break in "Wrap\norder" and "On/Off\npixel", and which keys exist depends on the panel.
ButtonWidget *PixelMappingView::button(const QString &name) const { return m_buttons.value(name); }

// Vector sensors share the matrix type, so only automatic sensors have presets of their own. A
// missing sensor also falls back to the matrix type.
QString PixelMappingView::presetType() const
{
    const Sensor *s = sensor();
    return QString::fromLatin1(s && s->objectType() == ObjectTypeAutoMappingSensor ? kovra::pixelmap::kAutoPresetType
                                                                                 : kovra::pixelmap::kMatrixPresetType);
}

void PixelMappingView::buildMatrixPanel(Sensor *sensor, QVBoxLayout *content) { buildPanel(sensor, content, false); }

void PixelMappingView::buildVectorPanel(Sensor *sensor, QVBoxLayout *content) { buildPanel(sensor, content, true); }

// Shared by matrix and vector views. The flag changes just the last help step, the table of wrap
// orders and the way the first order is switched on; the rest works through m_matrix for both.
void PixelMappingView::buildPanel(Sensor *sensor, QVBoxLayout *content, bool vector)
{
    auto *bar = new QWidget;
    bar->setFixedHeight(62);
    bar->setBackgroundRole(QPalette::Mid);
    bar->setAutoFillBackground(true);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 8, 8, 8);
    barLayout->setSpacing(0);
    content->addWidget(bar);

    QStringList help;
    for (const char *line : kMatrixHelp)
        help << QString::fromUtf8(line);
    // This must happen before the tail is appended, as last() would otherwise be the final line of
    // the tail instead of step 6.
    if (vector)
        help.last() = QString::fromUtf8(kVectorLastStep);
    for (const char *line : kHelpTail)
        help << QString::fromUtf8(line);
    m_help = new QLabel(help.join(QLatin1Char('\n')));
    m_help->setContentsMargins(8, 8, 8, 8);
    m_help->hide();
    content->addWidget(m_help);

    auto *pictureRow = new QHBoxLayout;
    pictureRow->addWidget(m_matrix, 0, Qt::AlignLeft | Qt::AlignTop);
    content->addLayout(pictureRow, 10000);

    // Wrap orders: on a matrix the first is on before it is connected, so
    // the matrix keeps its own initial order; on a vector view it is switched
    // on after, so the rows start going down.
    const int group = ButtonWidget::newExclusiveGroup();
    QList<QWidget *> orders;
    ButtonWidget *first = nullptr;
    const WrapOrder *begin = vector ? std::begin(kVectorOrders) : std::begin(kMatrixOrders);
    const WrapOrder *end = vector ? std::end(kVectorOrders) : std::end(kMatrixOrders);
    for (const WrapOrder *it = begin; it != end; ++it) {
        const WrapOrder &order = *it;
        // Two base pictures serve all orders, one for U and one for Z; each is turned in quarter
        // steps, so turn 3 gives 270 degrees.
        QTransform turn;
        turn.rotate(90 * order.turn);
        auto *b = new ButtonWidget(
            QString(), bar,
            IconStylizer::icon(order.zOrder ? QStringLiteral(":/img/images/OrderZRight.png")
                                            : QStringLiteral(":/img/images/OrderURight.png"),
                               1, turn));
        b->setFixedSize(46, 46);
        b->setExclusiveGroup(group);
        b->setObjectName(QString::fromUtf8(order.name));
        m_buttons.insert(QString::fromUtf8(order.name), b);
        if (orders.isEmpty()) {
            first = b;
            if (!vector)
                b->setPushed(true);
        }
        const int line = order.lineDirection;
        const bool wrap = order.wrapToStart;
        // The buttons are exclusive, so choosing one also switches another off. The off signal is
        // ignored, leaving the newly chosen button as the one that writes its direction and wrap
        // into the matrix.
        connect(b, &ButtonWidget::toggled, this, [this, line, wrap](bool on) {
            if (!on)
                return;
            m_matrix->lineDirection = line;
            m_matrix->wrapToStart = wrap;
            m_matrix->update();
        });
        orders << b;
    }
    // The toggled handler is connected by now, so this click runs it and writes the first vector
    // order, lineDirection 1 without wrapping to the start, into the matrix.
    if (vector && first)
        first->click();
    auto *wrap = new PopupButtonWidget(QStringLiteral("Wrap\norder"), orders, 0, bar);
    wrap->setFixedSize(96, 46);
    wrap->setSmallFont(true);
    m_buttons.insert(QStringLiteral("Wrap\norder"), wrap);

    ButtonWidget *mute = smallButton(QStringLiteral("Mute"), bar, 96, true);
    // The initial state is set before the handler is connected, so building the panel does not
    // write back to the sensor.
    mute->setPushed(sensor->isHiddenInRender());
    connect(mute, &ButtonWidget::toggled, this, [this](bool on) {
        Sensor *s = this->sensor();
        // Stops when the sensor already has this value, so hideInRenderChange is emitted for real
        // changes only.
        if (!s || s->isHiddenInRender() == on)
            return;
        s->setHiddenInRender(on);
        emit s->hideInRenderChange();
    });
    // The opposite direction: a mute changed elsewhere is shown on the button. Signals are blocked
    // while it is pushed so that the toggled handler does not run in answer to the sensor's own
    // signal. The previous blocking state is put back rather than simply cleared.
    connect(sensor, &Element::hideInRenderChange, mute, [this, mute] {
        if (Sensor *s = this->sensor()) {
            const bool blocked = mute->blockSignals(true);
            mute->setPushed(s->isHiddenInRender());
            mute->blockSignals(blocked);
            mute->update();
        }
    });
    ButtonWidget *live = smallButton(QStringLiteral("Live view"), bar, 96, true);
    // Besides repainting, this flag is what previewPixels checks before it hands any colours to
    // the matrix.
    connect(live, &ButtonWidget::toggled, this, [this](bool on) {
        m_matrix->previewMode = on;
        m_matrix->update();
    });
    ButtonWidget *toggle = smallButton(QStringLiteral("On/Off\npixel"), bar, 96, true);
    connect(toggle, &ButtonWidget::toggled, this, [this](bool on) { m_matrix->toggleMode = on; });
    ButtonWidget *question = smallButton(QStringLiteral("?"), bar, 46, true);
    connect(question, &ButtonWidget::toggled, m_help, &QWidget::setVisible);

    // Must run before the popup button below is created, because it creates the m_presets menu
    // that the button takes.
    buildPresetsMenu(presetType());
    auto *presets = new PopupButtonWidget(QStringLiteral("Presets"), m_presets, 0, bar, QImage(), QImage());
    presets->setFixedSize(96, 46);
    presets->setSmallFont(true);

    const auto zoomButton = [bar](const char *icon) {
        auto *b = new ButtonWidget(QString(), bar, IconStylizer::icon(QString::fromLatin1(icon), 5));
        b->setFixedSize(46, 46);
        b->setSmallFont(true);
        return b;
    };
    ButtonWidget *zoomIn = zoomButton(":/img/zoomPlus.png");
    ButtonWidget *zoomOut = zoomButton(":/img/zoomMinus.png");
    ButtonWidget *zoomNormal = zoomButton(":/img/images/zoomNorm.png");
    // The step is 2 from size 10 upwards and 1 below it. Zooming in goes 8, 9, 10, 12; zooming out
    // goes 12, 10, 8, 7, so the two paths differ just under 10.
    connect(zoomIn, &ButtonWidget::clicked, this, [this] {
        const int s = m_matrix->cellSize();
        m_matrix->setCellSize(s >= 10 ? s + 2 : s + 1);
    });
    connect(zoomOut, &ButtonWidget::clicked, this, [this] {
        const int s = m_matrix->cellSize();
        m_matrix->setCellSize(s >= 10 ? s - 2 : s - 1);
    });
    connect(zoomNormal, &ButtonWidget::clicked, this, [this] { m_matrix->setCellSize(-1); });
    m_buttons.insert(QStringLiteral("Mute"), mute);
    m_buttons.insert(QStringLiteral("Live view"), live);
    m_buttons.insert(QStringLiteral("On/Off\npixel"), toggle);
    m_buttons.insert(QStringLiteral("?"), question);
    m_buttons.insert(QStringLiteral("Presets"), presets);
    m_buttons.insert(QStringLiteral("zoom in"), zoomIn);
    m_buttons.insert(QStringLiteral("zoom out"), zoomOut);
    m_buttons.insert(QStringLiteral("zoom normal"), zoomNormal);

    barLayout->addWidget(presets);
    barLayout->addSpacing(8);
    barLayout->addWidget(wrap);
    barLayout->addSpacing(8);
    barLayout->addWidget(toggle);
    barLayout->addSpacing(8);
    barLayout->addWidget(live);
    barLayout->addSpacing(8);
    barLayout->addWidget(mute);
    barLayout->addSpacing(8);
    barLayout->addWidget(zoomIn);
    barLayout->addSpacing(2);
    barLayout->addWidget(zoomNormal);
    barLayout->addSpacing(2);
    barLayout->addWidget(zoomOut);
    barLayout->addSpacing(8);
    barLayout->addWidget(question);
    barLayout->addStretch();
    // Done last, when the matrix is fully set up, so that nodes already disabled in the sensor
    // show as disabled cells from the start.
    syncMatrixCells();
}

// The sensor argument is unused: everything here goes through the automap screen, which received
// the sensor in the constructor. Widgets are created first and the bar is laid out afterwards, and
// the statesChanged handler at the end ties their enabled states together.
void PixelMappingView::buildAutoMapPanel(Sensor *, QVBoxLayout *content)
{
    AutomapScreen *screen = m_automap;
    auto *bar = new QWidget;
    bar->setFixedHeight(62);
    bar->setBackgroundRole(QPalette::Mid);
    bar->setAutoFillBackground(true);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 8, 8, 8);

    ButtonWidget *scan = smallButton(QStringLiteral("Scan"), bar, 60, false);
    // Scan, Save and Finish start disabled and stay so until the screen first emits statesChanged.
    scan->setEnabled(false);
    connect(scan, &ButtonWidget::clicked, screen, &AutomapScreen::startScanningSlot);
    const auto zoomButton = [bar](const char *icon) {
        auto *b = new ButtonWidget(QString(), bar, IconStylizer::icon(QString::fromLatin1(icon), 5));
        b->setFixedSize(46, 46);
        b->setSmallFont(true);
        return b;
    };
    ButtonWidget *zoomIn = zoomButton(":/img/zoomPlus.png");
    ButtonWidget *zoomOut = zoomButton(":/img/zoomMinus.png");
    ButtonWidget *zoomNormal = zoomButton(":/img/images/zoomNorm.png");
    connect(zoomIn, &ButtonWidget::clicked, screen, &AutomapScreen::zoomPlus);
    connect(zoomOut, &ButtonWidget::clicked, screen, &AutomapScreen::zoomMinus);
    connect(zoomNormal, &ButtonWidget::clicked, screen, &AutomapScreen::zoomNorm);
    ButtonWidget *saveButton = smallButton(QStringLiteral("Save"), bar, 60, false);
    saveButton->setEnabled(false);
    connect(saveButton, &ButtonWidget::clicked, screen, &AutomapScreen::saveSlot);
    ButtonWidget *finish = smallButton(QStringLiteral("Finish"), bar, 60, false);
    finish->setEnabled(false);
    ButtonWidget *live = smallButton(QStringLiteral("Live view"), bar, 96, true);
    // The flag also gates previewPixels, which sends colours to the screen only while it is set.
    connect(live, &ButtonWidget::toggled, screen, [screen](bool on) {
        screen->liveView = on;
        screen->update();
    });
    QStringList help;
    for (const char *line : kAutoMapHelp)
        help << QString::fromUtf8(line);
    m_help = new QLabel(help.join(QLatin1Char('\n')));
    m_help->setContentsMargins(8, 8, 8, 8);
    m_help->hide();
    ButtonWidget *question = smallButton(QStringLiteral("?"), bar, 46, true);
    connect(question, &ButtonWidget::toggled, m_help, &QWidget::setVisible);
    buildPresetsMenu(presetType());
    auto *presets = new PopupButtonWidget(QStringLiteral("Presets"), m_presets, 0, bar, QImage(), QImage());
    presets->setFixedSize(96, 46);
    presets->setSmallFont(true);
    for (const auto &w : std::initializer_list<std::pair<const char *, ButtonWidget *>>{
             {"Scan", scan}, {"Save", saveButton}, {"Finish", finish}, {"Live view", live}, {"?", question},
             {"Presets", presets}, {"zoom in", zoomIn}, {"zoom out", zoomOut}, {"zoom normal", zoomNormal}})
        m_buttons.insert(QString::fromLatin1(w.first), w.second);
    barLayout->addWidget(presets);
    barLayout->addSpacing(8);
    barLayout->addWidget(scan);
    barLayout->addSpacing(2);
    barLayout->addWidget(finish);
    barLayout->addSpacing(2);
    barLayout->addWidget(saveButton);
    barLayout->addSpacing(8);
    barLayout->addWidget(live);
    barLayout->addSpacing(8);
    barLayout->addWidget(zoomIn);
    barLayout->addSpacing(2);
    barLayout->addWidget(zoomNormal);
    barLayout->addSpacing(2);
    barLayout->addWidget(zoomOut);
    barLayout->addSpacing(8);
    barLayout->addWidget(question);
    barLayout->setSpacing(0);
    barLayout->addStretch();

    auto *row = new QWidget;
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(8, 8, 8, 8);
    rowLayout->setSpacing(2);
    m_capture = new QComboBox(row);
    m_capture->setFixedHeight(32);
    m_capture->setMaximumWidth(200);
    m_capture->addItem(QStringLiteral("Capture source..."));
    // Ordered by device name.
    QMap<QString, QString> byName;
    // The map is turned round so that QMap's ordering by key sorts the entries by name. Cameras
    // with an identical name therefore share one entry in the list.
    const QMap<QString, QString> cameras = AutomapScreen::listCameras();
    for (auto it = cameras.cbegin(); it != cameras.cend(); ++it)
        byName.insert(it.value(), it.key());
    for (const QString &description : qAsConst(byName))
        m_capture->addItem(description);
    // Index 0 is the "Capture source..." prompt. It is selected before the signal is connected, so
    // filling the list does not call captureChanged.
    m_capture->setCurrentIndex(0);
    connect(m_capture, &QComboBox::currentTextChanged, screen, &AutomapScreen::captureChanged);
    QComboBox *capture = m_capture;
    // Puts the list back on its prompt with signals blocked, so that captureChanged is not called
    // with the prompt text, and then lets the screen finish.
    connect(finish, &ButtonWidget::clicked, screen, [screen, capture] {
        const bool blocked = capture->blockSignals(true);
        capture->setCurrentIndex(0);
        capture->blockSignals(blocked);
        screen->finishSlot();
    });
    rowLayout->addWidget(m_capture);
    // Describes one scan parameter: its range, its starting value read from the screen, and the
    // function that stores a new value there. Sliders work in doubles, so the integer parameters
    // are cast back in their apply function.
    struct SliderSpec
    {
        const char *label;
        bool integer;
        double minimum, maximum, value;
        std::function<void(double)> apply;
    };
    const SliderSpec specs[] = {
        {"Threshold", true, 0, 255, double(screen->threshold()), [screen](double v) { screen->setThreshold(int(v)); }},
        {"Test level", true, 0, 255, double(screen->testLevel), [screen](double v) { screen->testLevel = int(v); }},
        {"Sensibility", false, 0, 1, double(screen->sensitivity),
         [screen](double v) { screen->sensitivity = float(v); }},
        {"Latency, msec", true, 30, 500, double(screen->latency()), [screen](double v) { screen->setLatency(int(v)); }},
    };
    QList<QWidget *> sliders;
    for (const SliderSpec &spec : specs) {
        auto *slider = new Slider(row, nullptr, QString::fromLatin1(spec.label));
        slider->setFixedHeight(32);
        slider->integerMode = spec.integer;
        slider->setMinimum(spec.minimum);
        slider->setMaximum(spec.maximum);
        // Set before the connection below, so the starting value is not written back to the
        // screen.
        slider->setValue(spec.value);
        slider->setObjectName(QString::fromLatin1(spec.label));
        // The lambda needs its own copy, since the specs array is local and is gone once this
        // method returns, while the slider goes on emitting.
        const std::function<void(double)> apply = spec.apply;
        connect(slider, &Slider::value_change, screen, [apply](Slider *s) { apply(s->currentValue()); });
        rowLayout->addWidget(slider);
        sliders << slider;
    }
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    content->addWidget(bar);
    content->addWidget(row);
    content->addWidget(m_help);
    content->addWidget(screen);
    // The single place that derives the controls from the screen's state. Scan depends on the open
    // camera alone, so it stays usable during a scan, when it reads "Stop". Save needs scan
    // results, Finish needs an open camera and mapped elements, and both wait for the scan to end.
    // The capture list and the sliders are locked meanwhile, so the parameters cannot be changed
    // from here in mid-scan.
    connect(screen, &AutomapScreen::statesChanged, this, [=] {
        const bool scanning = screen->isScanning();
        scan->setEnabled(screen->isCameraOpen());
        saveButton->setEnabled(!scanning && !screen->scanResults().isEmpty());
        finish->setEnabled(!scanning && screen->isCameraOpen() && !screen->mappedElements().isEmpty());
        capture->setEnabled(!scanning);
        for (QWidget *s : sliders)
            s->setEnabled(!scanning);
        scan->setText(scanning ? QStringLiteral("Stop") : QStringLiteral("Scan"));
        scan->update();
    });
}

// The type is captured when the menu is built and used both for the file filter and for the form's
// call: a type "abc" would give the filter "(*.abc)". Reading and writing the file is left to the
// form.
void PixelMappingView::buildPresetsMenu(const QString &type)
{
    m_presets = new QMenu(this);
    const QString filter = QStringLiteral("Pixel mapping preset (*.") + type + QLatin1Char(')');
    connect(m_presets->addAction(QStringLiteral("Load...")), &QAction::triggered, this, [this, type, filter] {
        const QString path =
            kovra::getOpenFileName(this, QStringLiteral("Load pixel-mapping preset.."), QString(), filter);
        // An empty path means the dialog was cancelled, and nothing is loaded.
        if (!path.isEmpty())
            m_form->loadPreset(this, path, type);
    });
    connect(m_presets->addAction(QStringLiteral("Save...")), &QAction::triggered, this, [this, type, filter] {
        const QString path =
            kovra::getSaveFileName(this, QStringLiteral("Save pixel-mapping preset.."), QString(), filter);
        if (!path.isEmpty())
            m_form->savePreset(this, path, type);
    });
    m_recent = m_presets->addMenu(QStringLiteral("Load recent"));
    // Filled each time it is about to open rather than once, so presets used since the last time
    // are listed.
    connect(m_recent, &QMenu::aboutToShow, this, &PixelMappingView::rebuildRecentMenu);
}

// Clearing first prevents entries from piling up on each opening; the menu owns its actions, so
// the old ones are deleted together with their connections.
void PixelMappingView::rebuildRecentMenu()
{
    m_recent->clear();
    const QString type = presetType();
    const QMap<qint64, QString> list = kovra::pixelmap::recentPresets(type);
    // QMap iterates by ascending key, so walking backwards lists the highest key first. The
    // iterator is decremented before it is read because constEnd is past the last entry; with an
    // empty list both ends are equal and the loop does not run.
    for (auto it = list.constEnd(); it != list.constBegin();) {
        --it;
        const QString path = it.value();
        connect(m_recent->addAction(path), &QAction::triggered, this,
                [this, path, type] { m_form->loadPreset(this, path, type); });
    }
}

// Copies the disabled flag of each node from the sensor to its matrix cell, and changes nothing in
// the sensor. Does nothing for automap views or when the sensor is gone.
void PixelMappingView::syncMatrixCells()
{
    Sensor *s = sensor();
    if (!m_matrix || !s)
        return;
    const QVector<SensorNode> &nodes = s->nodes();
    for (int i = 0; i < nodes.size(); ++i) {
        const QPoint cell = cellOfNode(i);
        if (nodes[i].disabled)
            m_matrix->disableCell(cell.x(), cell.y());
        else
            m_matrix->enableCell(cell.x(), cell.y());
    }
}

// Takes node indexes, not cells. The loop runs over the sensor's nodes and looks each one up in
// the list, so duplicates do no harm and an index beyond the last node, such as 99 for a sensor of
// 64 nodes, matches nothing. Automap views are skipped, as they have no matrix.
void PixelMappingView::applyDisabledPixels(const QVector<qint32> &disabled)
{
    Sensor *s = sensor();
    if (!m_matrix || !s)
        return;
    for (int i = 0; i < s->nodeCount(); ++i) {
        const QPoint cell = cellOfNode(i);
        if (disabled.contains(i)) {
            s->setNodeDisabled(i, true);
            m_matrix->disableCell(cell.x(), cell.y());
        } else {
            m_matrix->enableCell(cell.x(), cell.y());
        }
    }
}

// Nodes of a matrix are numbered row by row: with 4 columns, node 10 is at column 2, row 2. Vector
// sensors are asked first because they keep their own layout of nodes in cells. Without a sensor
// the result is (-1, -1).
QPoint PixelMappingView::cellOfNode(int node) const
{
    Sensor *s = sensor();
    if (!s)
        return QPoint(-1, -1);
    if (auto *vector = qobject_cast<CustomVectorSensor *>(s))
        return vector->cellOfNode(node);
    // At least 1, so that a sensor reporting no columns does not cause a division by zero below.
    const int columns = qMax(1, s->columnCount());
    return QPoint(node % columns, node / columns);
}

// The reverse of cellOfNode, with -1 for no node. On a 4 by 3 matrix, column 2, row 2 gives 2 + 2
// * 4 = 10, while column 0, row 3 gives 12, which is past the last node 11 and so returns -1.
// Negative coordinates are refused too.
int PixelMappingView::nodeOfCell(int column, int row) const
{
    Sensor *s = sensor();
    if (!s)
        return -1;
    if (auto *vector = qobject_cast<CustomVectorSensor *>(s))
        return vector->nodeOfCell(column, row);
    const int node = column + row * s->columnCount();
    return column >= 0 && row >= 0 && node < s->nodeCount() ? node : -1;
}

// Does nothing until a view state has been attached, and nothing while live view is off, so
// samples are not fetched needlessly. At most one of the two pictures exists in a view, so the
// order of the tests does not matter.
void PixelMappingView::previewPixels()
{
    if (m_matrix && m_state && m_matrix->previewMode)
        m_matrix->setColours(m_state->samples());
    else if (m_automap && m_state && m_automap->liveView)
        m_automap->setLiveColours(m_state->samples());
}
