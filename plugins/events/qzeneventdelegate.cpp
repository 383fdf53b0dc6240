/*
 * Draws a cell whose display value reads as an unsigned number in layers: background, bar, frame,
 * then text, each painted over the one before. A cell without such a number goes to the base class
 * before the painter's state is saved.
 */
#include "qzeneventdelegate.h"

#include <QBrush>
#include <QLinearGradient>
#include <QPainter>

void QzenEventDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    bool ok = false;
    const uint severity = index.data(Qt::DisplayRole).toUInt(&ok);
    if (!ok)
    {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QRect r = opt.rect;
    const QPalette::ColorGroup group = opt.palette.currentColorGroup();
    painter->save();

    const QVariant background = index.data(Qt::BackgroundRole);
    // The second test accepts only a variant that holds a QBrush itself; a colour, though
    // convertible to a brush, leaves the palette's base in place.
    const bool ownBackground = background.canConvert<QBrush>() && background.userType() == qMetaTypeId<QBrush>();
    if (ownBackground)
    {
        painter->fillRect(r, background.value<QBrush>());
    }
    else
    {
        const bool alternate = opt.features & QStyleOptionViewItem::Alternate;
        painter->fillRect(r, opt.palette.brush(group, alternate ? QPalette::AlternateBase : QPalette::Base));
    }

    // Cells narrower than the frame get neither bar nor frame.
    const int span = r.width() - 5;
    if (span > 0)
    {
        // The cap keeps the bar inside the frame: a cell 105 pixels wide has a span of 100, so
        // severity 500 gives 50 pixels and 1500 gives 100, while the text still shows 1500.
        const qint64 s = qMin<uint>(severity, 1000);
        const int barWidth = int(s * span / 1000);
        if (barWidth > 0)
        {
            // The gradient spans the cell and not the bar, so a short bar stays green and only a
            // long one reaches red.
            QLinearGradient gradient(QPointF(r.left(), r.top()), QPointF(r.right(), r.top()));
            gradient.setColorAt(0, QColor(QStringLiteral("green")));
            gradient.setColorAt(0.5, QColor(QStringLiteral("yellow")));
            gradient.setColorAt(1, QColor(QStringLiteral("red")));
            painter->fillRect(QRect(r.left() + 2, r.top() + 1, barWidth, r.height() - 3), gradient);
        }
        painter->setPen(opt.palette.color(group, QPalette::Mid));
        // drawRect's outline covers width + 1 pixels: right edge X2 - 3, bottom edge Y2 - 2.
        painter->drawRect(QRect(r.left() + 2, r.top() + 1, r.width() - 6, r.height() - 4));
    }

    painter->setRenderHint(QPainter::Antialiasing, true);
    QColor text = opt.palette.color(group, QPalette::Text);
    if (ownBackground)
    {
        const QVariant foreground = index.data(Qt::ForegroundRole);
        text = foreground.userType() == qMetaTypeId<QBrush>() ? foreground.value<QBrush>().color() : QColor(Qt::black);
    }
    painter->setPen(text);
    painter->drawText(r, Qt::AlignCenter, QString::number(severity));
    painter->restore();
}
