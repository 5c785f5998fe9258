#pragma once
#include <QList>
#include <QObject>
#include <array>

#include "devices/dmx/correction.h"

class QCheckBox;
class QDataStream;
class QWidget;
class Slider;

// A device's colour correction: white level, logarithmic curve, gamma and
// the three channel gammas as six tables folded into four chains (red,
// green and blue each with their own gamma; luminance and white without),
// and the "Common settings:" box that edits them.
class DeviceCorrection : public QObject
{
    Q_OBJECT
public:
    enum Table { LogTable, WhiteTable, GammaTable, RedTable, GreenTable, BlueTable };

    DeviceCorrection();

    // Null until setupChains: the values go out raw.
    CorrectionChain *chains() { return m_chainsInUse ? m_chains.data() : nullptr; }
    void setupChains();
    void invalidate();

    double gammaValue(int table) const;
    int whiteLevel() const { return m_whiteLevel; }
    bool logarithmic() const { return m_logarithmic; }
    // Each value is rounded to single precision, its table rebuilt and the
    // chains invalidated; the panel follows.
    void setGammaValue(int table, double value);
    void setWhiteLevelValue(int value);
    void setLogCorrection(bool on);

    // Gamma, red, green and blue gamma, white level, logarithmic flag.
    void save(QDataStream &stream) const;
    void restore(QDataStream &stream);

    QWidget *buildPanel(QWidget *parent);
    QCheckBox *logarithmicBox() const { return m_logBox; }
    // White level, gamma, red, green, blue.
    QList<Slider *> sliders() const { return {m_sliders.begin(), m_sliders.end()}; }

private:
    void apply(int table, double value);
    void showValue(int table);

    int m_whiteLevel = 255;
    double m_gamma = 1.0, m_redGamma = 1.0, m_greenGamma = 1.0, m_blueGamma = 1.0;
    bool m_logarithmic = false;
    std::array<CorrectionTable, 6> m_tables;
    std::array<CorrectionChain, kCorrectionChainCount> m_chains;
    int m_chainsInUse = 0;
    QCheckBox *m_logBox = nullptr;
    std::array<Slider *, 5> m_sliders{};
};
