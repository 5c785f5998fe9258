/*
 * Offers a scene's preset files and its render size as drop-down parameters and hands the choice
 * to a callback. Both classes hook the selector's change callback, check the index and look it up
 * in a table kept beside the case list. The size selector holds texts and sizes in parallel, so
 * both must grow together, and it remembers the last applied entry so that a cancelled "Custom..."
 * can be undone. Streams get the size itself, since typed sizes have no fixed index.
 */
#include "qml/qmlparameters.h"

#include <QComboBox>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>

#include "app/style/popupwindow.h"
#include "core/msglog.h"
#include "core/numbers.h"
#include "core/streamcount.h"
#include "params/parameterwidget.h"

QString qmlSketchesFolder()
{
    // When a plain file already has this name, mkpath() fails and the result is empty.
    const QString name = QStringLiteral("Kovra QML sketches");
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        return QString();
    const QString path = documents + QLatin1Char('/') + name;
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path))
        return QString();
    return QFileInfo(path).absoluteFilePath();
}

PresetSelectorParameter::PresetSelectorParameter(const QString &name, bool visible, Chosen chosen)
    : SelectorParameter(name, visible, 0, {QStringLiteral("Default")}, nullptr)
    , m_chosen(std::move(chosen))
{
    m_changeCallback = [this](const QVariant &v) { choose(v.toInt()); };
}

QString PresetSelectorParameter::presetsFolder() const
{
    // Asking for the path makes the sketches folder when missing, but not the subfolders below it,
    // so the result may not exist yet.
    return qmlSketchesFolder() + QDir::separator() + QStringLiteral("Presets") + QDir::separator() + m_sceneName;
}

QString PresetSelectorParameter::currentPresetPath() const
{
    const int index = toInt();
    if (index < 0 || index >= m_caseList.size())
        return QString();
    // "Default" has no entry in the map and so yields an empty path, like an index out of range.
    return m_presets.value(m_caseList.at(index));
}

void PresetSelectorParameter::refreshPresets(const QString &sceneName)
{
    m_sceneName = sceneName;
    // The selection is remembered by text, because new files and the unsorted listing can shift
    // the indices: a preset at 1 may come back at 2. When its file is gone, indexOf() gives -1 and
    // no new value is set.
    const QString current = toString();
    QStringList cases{QStringLiteral("Default")};
    m_presets.clear();
    const QDir folder(presetsFolder());
    if (folder.exists()) {
        const QFileInfoList files =
            folder.entryInfoList({QStringLiteral("*.qps")}, QDir::Files, QDir::Unsorted);
        for (const QFileInfo &file : files) {
            // Paths go in before setCaseList() and setValue(), because a change can lead to
            // choose(), which looks them up. Just the last suffix is cut: "a.b.qps" is listed as
            // "a.b".
            m_presets.insert(file.completeBaseName(), file.absoluteFilePath());
            cases << file.completeBaseName();
        }
    }
    setCaseList(cases);
    const int index = cases.indexOf(current);
    if (index >= 0 && index != toInt())
        setValue(index);
}

void PresetSelectorParameter::choose(int index)
{
    if (index < 0 || index >= m_caseList.size())
        return;
    if (m_chosen)
        m_chosen(m_presets.value(m_caseList.at(index)));
}

// The order matters: streams before version 0x20300 hold a bare index, and kFallbackIndex 7 means
// 1024×768 in this list. An entry inserted further up would change what such numbers select.
QList<ResolutionEntry> standardResolutions()
{
    const QChar x(0x00D7);
    const auto e = [x](int w, int h, const char *suffix) {
        QString text = QString::number(w) + x + QString::number(h);
        if (*suffix)
            text += QLatin1Char(' ') + QString::fromUtf8(suffix);
        return ResolutionEntry{text, QSize(w, h)};
    };
    return {e(40, 30, ""),
            e(80, 60, ""),
            e(160, 120, "(QQVGA)"),
            e(320, 240, "(QVGA)"),
            e(512, 512, ""),
            e(640, 480, "(VGA)"),
            e(800, 600, "(SVGA)"),
            e(1024, 768, "(XGA)"),
            e(1024, 1024, ""),
            e(1280, 720, "(HDTV)"),
            e(1280, 960, "(SXGA\u2212)"),
            e(1280, 1024, "(SXGA)"),
            e(1400, 1050, "(SXGA+)"),
            e(1440, 1080, "(HDV1080)"),
            e(1600, 1200, "(UXGA)"),
            e(1680, 1050, "(WSXGA+)"),
            e(1920, 1080, "(Full HD)"),
            e(1920, 1200, "(WUXGA)"),
            e(1920, 1400, "(TXGA)"),
            e(1920, 1440, ""),
            e(2048, 1152, "(QWXGA)"),
            e(2048, 2048, ""),
            e(2560, 1440, "(Quad HD)"),
            e(2560, 1600, "(WQXGA)"),
            e(2800, 2100, "(QSXGA+)"),
            e(3200, 2400, "(QUXGA)"),
            e(3840, 2160, "(4K UHD)"),
            e(4096, 2304, "(4K)"),
            e(4096, 3072, "(HXGA)"),
            e(4096, 4096, ""),
            e(5120, 2160, "(5K)"),
            e(7680, 4320, "(8K UHD)"),
            e(8192, 4608, "(8K)")};
}

namespace {

QString customText(const QSize &size)
{
    return QString::number(size.width()) + QChar(0x00D7) + QString::number(size.height());
}

QStringList textsOf(const QList<ResolutionEntry> &entries)
{
    QStringList texts;
    for (const ResolutionEntry &e : entries)
        texts << e.text;
    // Must stay last and keep its first word: the constructor appends the matching placeholder
    // size, and apply() and the popup recognise the entry by the prefix "Custom".
    texts << QStringLiteral("Custom...");
    return texts;
}

} // namespace

ResSelectorParameter::ResSelectorParameter(const QString &name, bool visible, int index,
                                           const QList<ResolutionEntry> &entries, Chosen chosen)
    : SelectorParameter(name, visible, index, textsOf(entries), nullptr)
    , m_texts(m_caseList)
    , m_chosen(std::move(chosen))
{
    for (const ResolutionEntry &e : entries)
        m_sizes << e.size;
    // Keeps m_sizes as long as m_texts. With the 33 standard entries "Custom..." has index 33 and
    // the first typed size gets 34.
    m_sizes << QSize(16, 16);
    m_customIndex = m_sizes.size() - 1;
    m_lastApplied = index;
    if (index >= 0 && index < m_sizes.size())
        m_currentSize = m_sizes.at(index);
    m_changeCallback = [this](const QVariant &v) { apply(v.toInt()); };
}

void ResSelectorParameter::apply(int index)
{
    if (index < 0 || index >= m_texts.size()) {
        qWarning() << "Unknow resolution's selector data:" << index;
        return;
    }
    // Nothing is applied yet: m_lastApplied and m_currentSize keep the earlier choice, which the
    // popup shows as its start values and restoreLastApplied() selects again.
    if (m_texts.at(index).startsWith(QLatin1String("Custom")))
        return;
    m_lastApplied = index;
    m_currentSize = m_sizes.at(index);
    if (m_chosen)
        m_chosen(m_currentSize);
}

// Appends to both lists so that an index means the same in each. It does not look for an equal
// size; load() does that before calling.
int ResSelectorParameter::addCustomSize(const QSize &size)
{
    m_texts << customText(size);
    m_sizes << size;
    setCaseList(m_texts);
    return m_texts.size() - 1;
}

void ResSelectorParameter::ApplyCustom(const QSize &size)
{
    // The entry must exist before setValue() selects it, or apply() would turn the index down as
    // out of range.
    const int index = addCustomSize(size);
    qDebug() << "ApplyCustom - val=" << index;
    setValue(index);
}

int ResSelectorParameter::indexOfSize(const QSize &size) const
{
    return m_sizes.indexOf(size);
}

void ResSelectorParameter::restoreLastApplied()
{
    setValue(m_lastApplied);
}

void ResSelectorParameter::adoptCurrentIndex()
{
    const int index = toInt();
    // The size behind "Custom..." is a placeholder and must not become the current one.
    if (index < 0 || index >= m_sizes.size() || index == m_customIndex)
        return;
    m_lastApplied = index;
    m_currentSize = m_sizes.at(index);
}

void ResSelectorParameter::save(QDataStream &stream) const
{
    // Width takes the low 16 bits and height the high 16: 1920×1080 becomes 0x04380780. The mask
    // keeps the width out of the height's bits.
    const uint packed = (uint(m_currentSize.width()) & 0xFFFFu) | (uint(m_currentSize.height()) << 16);
    stream << QVariant(packed);
}

void ResSelectorParameter::load(QDataStream &stream, int version)
{
    QVariant v;
    if (kovra::variantFits(stream))
        stream >> v;
    const uint number = kovra::variantToInt<uint>(v);
    int index = int(number);
    if (version >= 0x20300) {
        // Reverses save(). Sides up to 16384 fit a signed 16-bit value; a stored 0 gives 0×0,
        // which lies below kMinSide and ends at the fallback.
        const QSize size(qint16(number & 0xFFFFu), qint16(number >> 16));
        index = indexOfSize(size);
        if (index < 0) {
            // A size typed once comes back as its own entry; a size no entry
            // could hold gives the fallback.
            if (size.width() >= kMinSide && size.width() <= kMaxSide && size.height() >= kMinSide &&
                size.height() <= kMaxSide)
                index = addCustomSize(size);
            else
                index = kFallbackIndex;
        }
    }
    setValue(index);
    m_lastApplied = index;
}

QString ResSelectorParameter::toString() const
{
    const uint value = toUInt();
    const int index = toInt();
    if (index >= 0 && index < m_texts.size())
        return m_texts.at(index);
    // A larger number that is no index is read as a packed size, in the layout of save().
    if (value <= 100)
        return QStringLiteral("Unknow");
    return customText(QSize(int(value & 0xFFFFu), int(value >> 16)));
}

IParameterWidget *ResSelectorParameter::createWidget(QWidget *host)
{
    IParameterWidget *editor = SelectorParameter::createWidget(host);
    auto *combo = editor ? qobject_cast<QComboBox *>(editor->widget()) : nullptr;
    if (!combo || m_popups.contains(host))
        return editor;
    qDebug() << "Create selector widget for:" << host;
    auto *popup = new kovra::PopupWindow(combo);
    QPalette palette = popup->palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 0, 255));
    popup->setPalette(palette);
    popup->setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(popup);
    layout->setSpacing(4);
    layout->setContentsMargins(8, 8, 8, 8);
    auto *width = new QSpinBox(popup);
    auto *height = new QSpinBox(popup);
    for (QSpinBox *box : {width, height}) {
        box->setRange(kMinSide, kMaxSide);
        box->setFixedHeight(32);
        layout->addWidget(box);
    }
    auto *ok = new QPushButton(QStringLiteral("OK"), popup);
    ok->setFixedHeight(32);
    layout->addWidget(ok);
    popup->hide();
    m_popups.insert(host, popup);
    QObject::connect(ok, &QPushButton::clicked, popup, [this, popup, width, height] {
        ApplyCustom(QSize(width->value(), height->value()));
        popup->hide();
    });
    QObject::connect(popup, &kovra::PopupWindow::closed, this, [this] { restoreLastApplied(); });
    // activated() also comes when the user picks the entry already selected, so "Custom..." can
    // reopen the popup; currentIndexChanged() would stay silent then.
    QObject::connect(combo, QOverload<int>::of(&QComboBox::activated), popup,
                     [this, combo, popup, width, height](int entry) {
                         if (!combo->itemText(entry).startsWith(QLatin1String("Custom")))
                             return;
                         popup->setFixedSize(combo->width(), 48);
                         QWidget *window = combo->window();
                         const QPoint corner = combo->mapTo(window, combo->rect().bottomLeft());
                         popup->move(corner + QPoint(-4, 1));
                         width->setValue(m_currentSize.width());
                         height->setValue(m_currentSize.height());
                         popup->show();
                         popup->raise();
                     });
    return editor;
}
