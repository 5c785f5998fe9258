/*
 * Converts a pixel's channel layout between text and a stream record, and writes the bytes of one
 * colour in that layout. fromString and the stream reader fill the codes; composePixel turns each
 * code into a byte, asking a SubPixelGetter for colour components and kLevels for fixed levels. An
 * editable combo box offers ready layouts.
 */
#include "pixelmap/pixeltype.h"

#include <QComboBox>
#include <QDataStream>
#include <QLineEdit>

#include "core/msglog.h"

namespace {

constexpr int kLevels[9] = {8, 16, 32, 64, 128, 160, 192, 224, 255};

bool isComponent(QChar c)
{
    switch (c.unicode()) {
    case 'R':
    case 'G':
    case 'B':
    case 'W':
    case 'A':
    case 'L':
    case '-':
        return true;
    default:
        return false;
    }
}

} // namespace

// Unknown characters are logged and skipped, 0 is stored as -, and reading stops after six codes:
// "rg0x5" gives R, G, -, 5 and a count of 4.
PixelType PixelType::fromString(const QString &text)
{
    PixelType type;
    const QString upper = text.toUpper();
    for (const QChar c : upper) {
        if (type.channelCount == kMaxChannels)
            break;
        qint32 code = 0;
        if (isComponent(c) || (c >= QLatin1Char('1') && c <= QLatin1Char('9')))
            code = c.unicode();
        else if (c == QLatin1Char('0'))
            code = '-';
        if (!code) {
            kWarn() << "Unknow pixel type:" << c;
            continue;
        }
        type.codes[size_t(type.channelCount++)] = code;
    }
    if (type.channelCount < kMaxChannels)
        type.codes[size_t(type.channelCount)] = 0;
    return type;
}

// Stops at the first zero code and does not look at channelCount.
QString PixelType::toString() const
{
    QString text;
    for (int i = 0; i < kMaxChannels && codes[size_t(i)] != 0; ++i)
        text.append(QChar(codes[size_t(i)]));
    return text;
}

// The digit 5 gives kLevels[4], which is 128.
int PixelType::fixedLevel(qint32 code) { return code >= '1' && code <= '9' ? kLevels[code - '1'] : -1; }

// The destination must have room for channelCount bytes. A null order keeps the codes in their own
// order; with codes R, G, B the order 2, 1, 0 writes blue, green, red. An order entry outside 0 to
// 5 writes 0, as does the code '-'.
void PixelType::composePixel(quint8 *destination, QRgb colour, const SubPixelGetter &source, const int *order) const
{
    const int count = qBound(0, int(channelCount), int(kMaxChannels));
    for (int i = 0; i < count; ++i) {
        const int at = order ? order[i] : i;
        const qint32 code = at >= 0 && at < kMaxChannels ? codes[size_t(at)] : 0;
        quint8 value = 0;
        switch (code) {
        case 'R': value = source.red(colour); break;
        case 'G': value = source.green(colour); break;
        case 'B': value = source.blue(colour); break;
        case 'W': value = source.white(colour); break;
        case 'L': value = source.luminance(colour); break;
        case 'A': value = source.alpha(colour); break;
        default: value = quint8(qMax(0, fixedLevel(code))); break;
        }
        destination[i] = value;
    }
}

bool PixelType::operator==(const PixelType &other) const
{
    return channelCount == other.channelCount && codes == other.codes;
}

QDataStream &operator<<(QDataStream &stream, const PixelType &type)
{
    // The count and all six codes are written, used or not, so the record has a fixed length;
    // terminator is not part of it.
    stream << type.channelCount;
    for (qint32 code : type.codes)
        stream << code;
    return stream;
}

QDataStream &operator>>(QDataStream &stream, PixelType &type)
{
    // Read into a local first, so that a failed stream leaves type as it was.
    PixelType read;
    stream >> read.channelCount;
    for (qint32 &code : read.codes)
        stream >> code;
    if (stream.status() != QDataStream::Ok)
        return stream;
    // A damaged count must not make a composer walk past the six codes.
    read.channelCount = qBound(0, int(read.channelCount), int(PixelType::kMaxChannels));
    read.terminator = 0;
    type = read;
    return stream;
}

QComboBox *createPixelTypeEditor(QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setEditable(true);
    box->setFixedHeight(24);
    box->lineEdit()->setMaxLength(PixelType::kMaxChannels);
    box->addItems({QStringLiteral("RGB"), QStringLiteral("BGR"), QStringLiteral("R"), QStringLiteral("G"),
                   QStringLiteral("B"), QStringLiteral("L"), QStringLiteral("RGBW"), QStringLiteral("A"),
                   QStringLiteral("L--")});
    box->setStatusTip(QStringLiteral(
        "Use any combination of R/G/B/A/W/L/- symbols to create your own type of pixel.\nAnd you can use 0-9 "
        "symbols to set a constant value from this list: 0, 8, 16, 32, 64, 128, 160, 192, 224, 255.\nUp to six "
        "symbols(byte) for each pixel."));
    return box;
}
