// The simple workspace's picture button: a symbol image and a caption drawn as rich text in a
// label over a background image stretched to the button, so the picture grows with the dock.
#pragma once

#include <QPushButton>
#include <QString>

class QLabel;

class ResizableButton : public QPushButton {
    Q_OBJECT

public:
    explicit ResizableButton(QWidget* parent = nullptr) : QPushButton(parent) {}

    // Builds the content: `symbol` at its own height on the left, `caption` centred beside it,
    // `background` stretched behind both (resource paths).
    void setup(const QString& symbol, const QString& background, const QString& caption);
    void setCaption(const QString& caption);
    QLabel* captionLabel() const { return label_; }

private:
    QLabel* label_ = nullptr;
    QString captionTemplate_;
};
