/*
 * Draws a framed badge in one row: a clock icon, the zone name, the time and a green dot. It has
 * no timer of its own and works out no zone: show_time prints the hour and minute it is handed, so
 * the caller decides both which time is shown and how often it changes.
 */
#include "app/gmt7_clock.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/labels.h"
#include "app/text_forms.h"
#include "app/theme.h"

namespace solvane::desktop_app_scalp {

Gmt7Clock::Gmt7Clock(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("gmt7Clock"));
    // A QWidget subclass paints the background and border of its style sheet only with this
    // attribute set.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(with_palette(QStringLiteral(
        "QWidget#gmt7Clock { background-color: {BG_PANEL_ALT}; border: 1px solid {BORDER_STRONG}; border-radius: 8px; }")));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(8);
    row->addWidget(styled_label(QStringLiteral("🕐"), "font-size: 17px; background: transparent; border: none;"));
    row->addWidget(styled_label(QStringLiteral("GMT+7"),
                                "color: {ACCENT_GOLD_BRIGHT}; font-size: 13px; font-weight: 700; letter-spacing: 0.6px; "
                                "background: transparent; border: none;"));
    time_label = styled_label(QStringLiteral("--:--"),
                              "color: {TEXT_LIGHT}; font-size: 15px; font-weight: 700; background: transparent; "
                              "border: none;");
    row->addWidget(time_label);
    row->addWidget(styled_label(QStringLiteral("●"),
                                "color: {ACCENT_GREEN}; font-size: 9px; background: transparent; border: none;"));
    // Sized once, from the styled font now: room for any time rather than for the first "--:--".
    ensurePolished();
    // fontMetrics() knows the style sheet's 15px bold only once the label is polished; measured
    // before that, the minimum width could come from the default font.
    time_label->ensurePolished();
    time_label->setMinimumWidth(time_label->fontMetrics().horizontalAdvance(QStringLiteral("00:00")));
}

void Gmt7Clock::show_time(core::LocalTime time) { time_label->setText(text_of(core::format_time(time, "%H:%M"))); }

}  // namespace solvane::desktop_app_scalp
