/*
 * Lays out two rows inside one box layout and wraps by turning that layout's direction, so no
 * control is moved or made again. Resizes and layout requests both lead to follow_width, which
 * compares the bar's width with what the halves need side by side. The layout's direction is
 * itself the record of the wrapped state.
 */
#include "app/wrapping_bar.h"

#include <QBoxLayout>
#include <QEvent>
#include <QResizeEvent>
#include <QSpacerItem>
#include <algorithm>

namespace solvane::desktop_app_scalp {

WrappingBar::WrappingBar(QWidget* parent) : QWidget(parent) {
    lines_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    lines_->setContentsMargins(0, 0, 0, 0);
    first_ = new QHBoxLayout();
    second_ = new QHBoxLayout();
    first_end_ = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    lines_->addLayout(first_);
    lines_->addLayout(second_, 1);
}

// From here the first half's layout owns the spacer.
void WrappingBar::end_halves() { first_->addSpacerItem(first_end_); }

bool WrappingBar::wrapped() const { return lines_->direction() == QBoxLayout::TopToBottom; }

int WrappingBar::one_line_width() const {
    // The first half's own end spacer takes no width.
    const QMargins margins = contentsMargins();
    return first_->sizeHint().width() + lines_->spacing() + second_->sizeHint().width() + margins.left() +
           margins.right();
}

QSize WrappingBar::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    const int widest = std::max(first_->minimumSize().width(), second_->minimumSize().width());
    return {widest + margins.left() + margins.right(), lines_->minimumSize().height()};
}

void WrappingBar::follow_width(int width) {
    // Halves of 400 and 300 with a spacing of 6 and no margins need 706: a width of 706 stays on
    // one line, 705 wraps.
    const bool wrap = width < one_line_width();
    if (wrap == wrapped()) return;
    first_end_->changeSize(0, 0, wrap ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Minimum);
    // A layout does not notice changeSize on its spacer, so its cached sizes must be dropped.
    first_->invalidate();
    lines_->setDirection(wrap ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    lines_->invalidate();
}

void WrappingBar::resizeEvent(QResizeEvent* event) {
    follow_width(event->size().width());
    QWidget::resizeEvent(event);
}

bool WrappingBar::event(QEvent* event) {
    // A text that grew or shrank (the consent line, the run state) moves the line break.
    if (event->type() == QEvent::LayoutRequest) follow_width(width());
    return QWidget::event(event);
}

}  // namespace solvane::desktop_app_scalp
