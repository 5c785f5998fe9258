/*
 * Holds the correction settings of one device, turns them into level tables and shows them in a
 * panel of sliders. Each change takes the same path: store the value, rebuild its table,
 * invalidate the chains, so that the next lookup composes them anew. The setters also update the
 * controls, while a slider drag goes straight to apply. Settings can be changed or restored before
 * a panel exists, because missing controls are skipped.
 */
#include "devices/dmx/devicecorrection.h"

#include <QCheckBox>
#include <QDataStream>
#include <QVBoxLayout>

#include "params/widgets/slidebox.h"
#include "params/widgets/slider.h"

namespace {
// The slider of each table; the logarithmic table has its check box.
int sliderOf(int table)
{
    // These numbers must match the order of the specs in buildPanel, which fills m_sliders by
    // position.
    switch (table) {
    case DeviceCorrection::WhiteTable: return 0;
    case DeviceCorrection::GammaTable: return 1;
    case DeviceCorrection::RedTable: return 2;
    case DeviceCorrection::GreenTable: return 3;
    case DeviceCorrection::BlueTable: return 4;
    default: return -1;
    }
}
} // namespace

DeviceCorrection::DeviceCorrection() = default;

void DeviceCorrection::setupChains()
{
    // RedTable + c relies on the red, green and blue tables being numbered in a row. Chains run
    // from the last table to the first, so the colour's own gamma comes first and the white level
    // last. With red gamma 2, white level 128 and the other two tables at identity, 128 becomes 64
    // and then 64 * 128 / 255 = 32.
    for (int c = 0; c < 3; ++c)
        m_chains[size_t(c)].setTables({&m_tables[WhiteTable], &m_tables[LogTable], &m_tables[GammaTable],
                                       &m_tables[size_t(RedTable + c)]});
    // Luminance and white belong to no single colour, so this chain has no channel gamma.
    m_chains[3].setTables({&m_tables[WhiteTable], &m_tables[LogTable], &m_tables[GammaTable]});
    m_chainsInUse = kCorrectionChainCount;
}

void DeviceCorrection::invalidate()
{
    for (int c = 0; c < m_chainsInUse; ++c)
        m_chains[size_t(c)].invalidate();
}

double DeviceCorrection::gammaValue(int table) const
{
    switch (table) {
    case GammaTable: return m_gamma;
    case RedTable: return m_redGamma;
    case GreenTable: return m_greenGamma;
    case BlueTable: return m_blueGamma;
    default: return 1.0;
    }
}

void DeviceCorrection::showValue(int table)
{
    const int s = sliderOf(table);
    if (s < 0 || !m_sliders[size_t(s)])
        return;
    m_sliders[size_t(s)]->setValue(table == WhiteTable ? double(m_whiteLevel) : gammaValue(table));
}

void DeviceCorrection::setGammaValue(int table, double value)
{
    apply(table, value);
    showValue(table);
}

void DeviceCorrection::setWhiteLevelValue(int value)
{
    apply(WhiteTable, value);
    showValue(WhiteTable);
}

void DeviceCorrection::apply(int table, double value)
{
    if (table == WhiteTable) {
        // The slider delivers a double; its fraction is dropped.
        m_whiteLevel = int(value);
        m_tables[WhiteTable].setWhiteLevel(m_whiteLevel);
        invalidate();
        return;
    }
    const double v = double(float(value));
    switch (table) {
    case GammaTable: m_gamma = v; break;
    case RedTable: m_redGamma = v; break;
    case GreenTable: m_greenGamma = v; break;
    case BlueTable: m_blueGamma = v; break;
    // Any other table, the logarithmic one included, has no gamma and is left alone.
    default: return;
    }
    m_tables[size_t(table)].setGamma(v);
    invalidate();
}

void DeviceCorrection::setLogCorrection(bool on)
{
    m_logarithmic = on;
    if (m_logBox && m_logBox->isChecked() != on) {
        // Blocked because toggled is connected to this very method and would run it a second time.
        const bool was = m_logBox->blockSignals(true);
        m_logBox->setChecked(on);
        m_logBox->blockSignals(was);
    }
    if (on)
        m_tables[LogTable].setLogarithmic();
    else
        m_tables[LogTable].setIdentity();
    invalidate();
}

void DeviceCorrection::save(QDataStream &stream) const
{
    // The order and types are the stored format, and restore must read them in the same way: four
    // doubles, a 32-bit integer, a bool.
    stream << m_gamma << m_redGamma << m_greenGamma << m_blueGamma << qint32(m_whiteLevel) << m_logarithmic;
}

void DeviceCorrection::restore(QDataStream &stream)
{
    double gamma = 1, red = 1, green = 1, blue = 1;
    qint32 white = 255;
    bool logarithmic = false;
    stream >> gamma >> red >> green >> blue >> white >> logarithmic;
    // Everything was read into locals, so a stream that ends early changes no setting.
    if (stream.status() != QDataStream::Ok)
        return;
    // Going through the setters rebuilds the tables and moves the controls; assigning the members
    // would do neither.
    setLogCorrection(logarithmic);
    setWhiteLevelValue(white);
    setGammaValue(GammaTable, gamma);
    setGammaValue(RedTable, red);
    setGammaValue(GreenTable, green);
    setGammaValue(BlueTable, blue);
}

QWidget *DeviceCorrection::buildPanel(QWidget *parent)
{
    auto *content = new QWidget(parent);
    auto *box = new QVBoxLayout(content);
    box->setContentsMargins(8, 8, 8, 8);
    box->setSpacing(8);
    m_logBox = new QCheckBox(QStringLiteral("Logarithmic correction"), content);
    // Set before the connection is made, so showing the current state does not trigger a rebuild.
    m_logBox->setChecked(m_logarithmic);
    connect(m_logBox, &QCheckBox::toggled, this, &DeviceCorrection::setLogCorrection);
    box->addWidget(m_logBox);
    struct Spec
    {
        const char *text;
        double minimum, maximum;
        int table;
    };
    const Spec specs[5] = {{"White level", 0, 255, WhiteTable},
                           {"Gamma value", 0.001, 10, GammaTable},
                           {"RED channel gamma", 0.1, 3, RedTable},
                           {"GREEN channel gamma", 0.1, 3, GreenTable},
                           {"BLUE channel gamma", 0.1, 3, BlueTable}};
    for (int i = 0; i < 5; ++i) {
        auto *s = new Slider(content, nullptr, QString::fromLatin1(specs[i].text));
        // Only the white level, the first entry, is a whole number.
        s->integerMode = i == 0;
        s->setMinimum(specs[i].minimum);
        s->setMaximum(specs[i].maximum);
        // Copied for the lambda, which outlives specs and the loop.
        const int table = specs[i].table;
        // A drag is not shown back to its own slider.
        connect(s, &Slider::value_change, this,
                [this, table](Slider *slider) { apply(table, slider->currentValue()); });
        // Must come before showValue, which finds the slider through this array. A newly built
        // panel takes the place of an earlier one here, so the setters update only the latest.
        m_sliders[size_t(i)] = s;
        showValue(table);
        box->addWidget(s);
    }
    return new SlideBox(parent, content, QStringLiteral("Common settings:"), false);
}
