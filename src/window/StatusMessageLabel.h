// The status line's message: rich text shown whole while it fits, and shortened in its middle
// (with the whole message as its tool tip) when the window is narrower than the message. It never
// asks for the message's width as its minimum, so a long message never keeps the window from
// being made narrower. GUI thread only.
#pragma once

#include <QLabel>
#include <QString>

class StatusMessageLabel : public QLabel {
    Q_OBJECT

public:
    explicit StatusMessageLabel(QWidget* parent = nullptr);

    // The message, as rich text; the label shows it whole or shortened to its width.
    void setMessage(const QString& message);
    QString message() const { return message_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Shows the message whole when it fits the label's width, else shortened.
    void fit();

    QString message_;
    QString plain_;  // the message without its markup
    int fullWidth_ = 0; // the width the whole message takes
};
