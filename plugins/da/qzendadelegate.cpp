#include "qzendadelegate.h"

#include <QFontMetricsF>
#include <QScopedValueRollback>

#include <algorithm>
#include <cmath>

namespace {

// Characters after which the style lays out or elides a text differently than its prefix:
// line and paragraph breaks, and bidi controls (the elision keeps those of the cut-off part).
bool needsWholeText(const QString& text)
{
    for (const QChar c : text)
    {
        switch (c.unicode())
        {
        case '\n': case '\r': case '\v': case '\f': case 0x85:
        case QChar::LineSeparator: case QChar::ParagraphSeparator:
            return true;
        default:
            break;
        }
        switch (c.direction())
        {
        case QChar::DirLRE: case QChar::DirLRO: case QChar::DirRLE: case QChar::DirRLO: case QChar::DirPDF:
        case QChar::DirLRI: case QChar::DirRLI: case QChar::DirFSI: case QChar::DirPDI:
            return true;
        default:
            break;
        }
    }
    return false;
}

// The first `length` characters, not splitting a surrogate pair.
QString prefix(const QString& text, int length)
{
    if (length > 0 && length < text.size() && text.at(length - 1).isHighSurrogate())
        ++length;
    return text.left(length);
}

} // namespace

QString QzenDaDelegate::drawnText(const QStyleOptionViewItem& option)
{
    const QString& text = option.text;
    if (option.textElideMode != Qt::ElideRight || !(option.features & QStyleOptionViewItem::HasDisplay))
        return text;
    const QFontMetricsF metrics(option.font);
    // A wrapped text shows more than its first line in a cell of two lines or more.
    if ((option.features & QStyleOptionViewItem::WrapText) && option.rect.height() >= 1.5 * metrics.lineSpacing())
        return text;
    // Past the text rectangle (narrower than the cell) by a few glyphs, so that neither the glyphs
    // the elision keeps nor their shaping depend on where the text ends.
    const qreal wanted = option.rect.width() + 2 * metrics.height();
    int length = int(std::ceil(wanted / std::max<qreal>(1.0, metrics.averageCharWidth()))) + 4;
    if (text.size() <= length || needsWholeText(text))
        return text;
    // A guess from the average glyph, and one more from the measured width where the glyphs are
    // narrower; text too narrow even then (zero-width or combining characters) stays whole.
    for (int attempt = 0; attempt < 2 && length < text.size(); ++attempt)
    {
        const QString cut = prefix(text, length);
        const qreal width = metrics.horizontalAdvance(cut);
        if (width > wanted)
            return cut;
        if (width < 1.0)
            break;
        length = int(std::ceil(length * 1.25 * wanted / width)) + 4;
    }
    return text;
}

QSize QzenDaDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QScopedValueRollback<bool> measuring(m_measuring, true);
    return QzenModelDelegate::sizeHint(option, index);
}

void QzenDaDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QzenModelDelegate::initStyleOption(option, index);
    if (!m_measuring)
        option->text = drawnText(*option);
}
