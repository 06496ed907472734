#include "app/LabeledEdit.h"

#include <QEvent>
#include <QLabel>

LabeledEdit::LabeledEdit(const QString& caption, QWidget* parent)
    : QLineEdit(parent), label_(new QLabel(caption, parent)) {
    label_->setBuddy(this);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label_->installEventFilter(this);
    PlaceLabel();
}

void LabeledEdit::moveEvent(QMoveEvent* event) {
    QLineEdit::moveEvent(event);
    PlaceLabel();
}

void LabeledEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    PlaceLabel();
}

void LabeledEdit::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        PlaceLabel();
}

bool LabeledEdit::eventFilter(QObject* watched, QEvent* event) {
    // The label's own font or caption may change after the edit's.
    if (watched == label_ && event->type() == QEvent::FontChange)
        PlaceLabel();
    return QLineEdit::eventFilter(watched, event);
}

void LabeledEdit::PlaceLabel() {
    // The label is as wide as its caption, blanks at the end included, so captions padded
    // with blanks line up with longer ones.
    const QFontMetrics metrics(label_->font());
    const QSize size(metrics.horizontalAdvance(label_->text()), metrics.height());
    label_->setGeometry(x() - kLabelSpacing - size.width(), y() + (height() - size.height()) / 2,
                        size.width(), size.height());
}
