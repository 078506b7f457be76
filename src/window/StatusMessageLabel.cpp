/*
 * Measures a message once in an off-screen document, then picks the whole or the shortened text
 * whenever the width changes. fit always starts from the stored message, so a widened label gets
 * its markup back.
 */
#include "window/StatusMessageLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextDocument>

StatusMessageLabel::StatusMessageLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setAlignment(Qt::AlignCenter);
}

void StatusMessageLabel::setMessage(const QString& message)
{
    message_ = message;
    QTextDocument document;
    document.setDefaultFont(font());
    document.setDocumentMargin(0);
    document.setHtml(message);
    plain_ = document.toPlainText().simplified();
    // Rounds up, so a width of 120.2 needs 121 pixels and the text is not cut by a fraction.
    fullWidth_ = static_cast<int>(document.idealWidth() + 0.999);
    // sizeHint uses fullWidth_, so the layout has to ask again.
    updateGeometry();
    fit();
}

QSize StatusMessageLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

QSize StatusMessageLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return QSize(fullWidth_ + margins.left() + margins.right(), QLabel::sizeHint().height());
}

void StatusMessageLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

void StatusMessageLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // The stored width was measured in the old font.
    if (event->type() == QEvent::FontChange)
        setMessage(message_);
}

void StatusMessageLabel::fit()
{
    const int room = contentsRect().width();
    if (fullWidth_ <= room) {
        if (text() != message_)
            setText(message_);
        setToolTip(QString());
        return;
    }
    // The middle goes: a message names what it is about first and how it ended last.
    const QString shortened = fontMetrics().elidedText(plain_, Qt::ElideMiddle, room);
    // The label reads its text as rich text, so a plain "<" must be escaped to appear.
    setText(shortened.toHtmlEscaped());
    setToolTip(plain_);
}
