/*
 * Draws and measures rows whose text holds tab-separated parts. Both paint and sizeHint let the
 * base class fill the style option, split its text with splitRow, and leave the rest to the style.
 * They use the same gap of kGapBlanks blanks, so the width asked for matches the layout drawn.
 */
#include "panels/HoleRowDelegate.h"

#include <algorithm>

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace {

// Room between the name and the size, in widths of a blank.
constexpr int kGapBlanks = 3;

} // namespace

// "Hole\t1\t152.4 mm" gives "Hole 1" and "152.4 mm"; "Hole\t1" gives an empty size. Parts after
// the third are joined to the size with blanks.
void HoleRowDelegate::splitRow(const QString& text, QString& name, QString& size)
{
    const QStringList parts = text.split(QLatin1Char('\t'));
    name = parts.value(0);
    if (parts.size() > 1)
        name += QLatin1Char(' ') + parts.at(1);
    size = parts.size() > 2 ? parts.mid(2).join(QLatin1Char(' ')) : QString();
}

void HoleRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    QString name, size;
    splitRow(item.text, name, size);
    const QWidget* widget = item.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // Asked for while the item still has its text, because the style lays the row out from the
    // item; the text is cleared afterwards so that the style does not draw it too.
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);

    // check box, selection and focus as the toolkit draws them, the texts here
    item.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

    const QFontMetrics metrics(item.font);
    // (a text is shortened only when it is wider than its room: measured widths are rounded up
    // here, so a text given its own width is never shortened)
    const int sizeWidth = std::min(metrics.horizontalAdvance(size) + 1, textRect.width());
    // In a rect 200 wide, a size measuring 60 and blanks of 4 give a sizeWidth of 61, a gap of 12
    // and 127 for the name. In a very narrow rect the name's room stops at 0.
    const int gap = size.isEmpty() ? 0 : kGapBlanks * metrics.horizontalAdvance(QLatin1Char(' '));
    const int nameRoom = std::max(0, textRect.width() - sizeWidth - gap);
    const QPalette::ColorGroup group = !(item.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (item.state & QStyle::State_Active) ? QPalette::Active
                                                                              : QPalette::Inactive;
    painter->save();
    painter->setFont(item.font);
    painter->setPen(item.palette.color(group, (item.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                   : QPalette::Text));
    painter->drawText(QRect(textRect.left(), textRect.top(), nameRoom, textRect.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(name, Qt::ElideRight, nameRoom));
    if (!size.isEmpty())
        painter->drawText(QRect(textRect.right() + 1 - sizeWidth, textRect.top(), sizeWidth, textRect.height()),
                          Qt::AlignRight | Qt::AlignVCenter, metrics.elidedText(size, Qt::ElideLeft, sizeWidth));
    painter->restore();
}

QSize HoleRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    QString name, size;
    splitRow(item.text, name, size);
    // The tabs are replaced by the gap's blanks before measuring. The style is asked directly,
    // since the base class's sizeHint would fill the option from the index again and bring the
    // tabs back.
    item.text = size.isEmpty() ? name : name + QString(kGapBlanks, QLatin1Char(' ')) + size;
    const QWidget* widget = item.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    return style->sizeFromContents(QStyle::CT_ItemViewItem, &item, QSize(), widget);
}
