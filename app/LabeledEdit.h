#pragma once

#include <QLineEdit>

class QLabel;

// A one-line edit with its caption label: the label sits in the same parent, to the
// edit's left with 3 pixels between them, centred on the edit's height, and follows the
// edit when it is moved or resized.
class LabeledEdit : public QLineEdit {
    Q_OBJECT

public:
    LabeledEdit(const QString& caption, QWidget* parent);

    QLabel* EditLabel() const { return label_; }

    static constexpr int kLabelSpacing = 3;

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PlaceLabel();

    QLabel* label_;
};
