// Paints a severity cell as a bar on a green-yellow-red gradient (full length at 1000), framed,
// with the number centred on top.
#pragma once

#include <QStyledItemDelegate>

class QzenEventDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
