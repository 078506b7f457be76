// Draws a row of the hole list as a small table: the hole's name and number at the left, its size
// right-aligned at the right edge, so sizes line up and the size stays whole at any width the
// name leaves (the name is shortened first). The rows' texts are "Hole\t1\t152.4 mm"; the tab
// stops of the toolkit's own drawing would push the size past a narrow dock's edge. GUI thread only.
#pragma once

#include <QStyledItemDelegate>

class HoleRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // The name and number ("Hole 1") and the size ("152.4 mm", empty when the row has none).
    static void splitRow(const QString& text, QString& name, QString& size);
};
