/*
 * Covers the button with one rich-text label and keeps the label's markup as a template, so a new
 * caption needs no new layout. setup comes first and runs once per button, as it creates the
 * layout and the label.
 */
#include "window/ResizableButton.h"

#include <QFont>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>

void ResizableButton::setup(const QString& symbol, const QString& background, const QString& caption)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(5, 0, 9, 0);
    layout->setSpacing(0);
    label_ = new QLabel(this);

    // An image that cannot be read has height 0.
    const int height = QImage(symbol).height();
    // the template keeps its last %1 for the caption
    captionTemplate_ = QStringLiteral("<table><tr><td><img height=%1 src=\"%2\" align=left>"
                                      "<td width=100% align=center valign=middle>")
                           .arg(height)
                           .arg(symbol) +
                       QStringLiteral("%1</table>");
    label_->setText(captionTemplate_.arg(caption));
    // light captions on the dark picture, dimmed while the button is off
    label_->setStyleSheet(
        QStringLiteral("QLabel{border-image:url(%1);padding-right:1em;color:#ffffff;} QLabel:disabled{color:#a9b6c8;}")
            .arg(background));
    label_->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("MicraDi"));
    font.setStyleStrategy(QFont::PreferAntialias);
    label_->setFont(font);

    // The stretch factor lets the label, and with it the background, take the width the button
    // gains.
    layout->addWidget(label_, 1);
    setMinimumSize(200, 70);
    adjustSize();
}

void ResizableButton::setCaption(const QString& caption)
{
    // Before setup there is no label, and the caption is dropped rather than kept.
    if (label_)
        label_->setText(captionTemplate_.arg(caption));
}
