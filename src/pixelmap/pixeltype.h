#pragma once
#include <QRgb>
#include <QString>
#include <array>

class QComboBox;
class QDataStream;
class QWidget;

// Answers the components of one sampled colour (0xAARRGGBB) that a pixel's
// letter codes ask for; each output kind derives its own white, luminance
// and alpha.
class SubPixelGetter
{
public:
    virtual ~SubPixelGetter() = default;
    virtual quint8 red(QRgb colour) const = 0;
    virtual quint8 green(QRgb colour) const = 0;
    virtual quint8 blue(QRgb colour) const = 0;
    virtual quint8 white(QRgb colour) const = 0;
    virtual quint8 luminance(QRgb colour) const = 0;
    virtual quint8 alpha(QRgb colour) const = 0;
};

// The channel layout of one LED pixel: up to six codes, each a colour
// component ('R', 'G', 'B', 'W', 'A', 'L'), an empty channel ('-') or a
// fixed level ('1'..'9').
struct PixelType
{
    static constexpr int kMaxChannels = 6;

    qint32 channelCount = 0;
    std::array<qint32, kMaxChannels> codes{};
    qint32 terminator = 0;

    static PixelType fromString(const QString &text);
    QString toString() const;
    // The level of a fixed-level digit '1'..'9'; -1 for any other code.
    static int fixedLevel(qint32 code);
    // Writes channelCount bytes; byte i takes the value of codes[order[i]].
    void composePixel(quint8 *destination, QRgb colour, const SubPixelGetter &source, const int *order) const;

    bool operator==(const PixelType &other) const;
};

QDataStream &operator<<(QDataStream &stream, const PixelType &type);
QDataStream &operator>>(QDataStream &stream, PixelType &type);

// The editable chooser the fixture panels show for a pixel type.
QComboBox *createPixelTypeEditor(QWidget *parent = nullptr);
