// A bar of controls in two halves: side by side on one line while the bar is wide enough for
// both, the second half on a line of its own below the first when it is not. Nothing is ever cut
// off or squeezed below its size: the bar's minimum width is that of its wider half.
#pragma once

#include <QWidget>

class QBoxLayout;
class QHBoxLayout;
class QSpacerItem;

namespace solvane::desktop_app_scalp {

class WrappingBar : public QWidget {
    Q_OBJECT

public:
    explicit WrappingBar(QWidget* parent = nullptr);

    // True while the halves stand on two lines.
    bool wrapped() const;
    // The width both halves need side by side.
    int one_line_width() const;

    // As narrow as the wider half: narrower than one line, the bar wraps.
    QSize minimumSizeHint() const override;

protected:
    QHBoxLayout* first_half() const { return first_; }
    QHBoxLayout* second_half() const { return second_; }
    // Called once both halves hold their controls.
    void end_halves();

    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void follow_width(int width);

    QBoxLayout* lines_ = nullptr;
    QHBoxLayout* first_ = nullptr;
    QHBoxLayout* second_ = nullptr;
    QSpacerItem* first_end_ = nullptr;  // pushes a wrapped first half to the left
};

}  // namespace solvane::desktop_app_scalp
