// Item delegate of the data access table: the shared value delegate, but a long single-line text
// reaches the style cut to a prefix still wider than its cell, so that what a cell costs to draw
// does not grow with the length of its text. The style's right elision then shows the same string.
#pragma once

#include <uawidgets/qzenmodeldelegate.h>

class QzenDaDelegate : public QzenModelDelegate
{
    Q_OBJECT
public:
    using QzenModelDelegate::QzenModelDelegate;

    // The part of the option's text the style needs to draw it as it draws the whole text: a
    // prefix wider than the option's rectangle, or the whole text where that is not certain
    // (line breaks, bidi controls, other elide modes, glyphs too narrow to tell).
    static QString drawnText(const QStyleOptionViewItem& option);

    // Measures the whole text: columns fitted to their contents stay as wide as before.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    mutable bool m_measuring = false;
};
