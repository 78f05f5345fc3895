#include "app/theme.h"

#include <utility>

namespace solvane::desktop_app_scalp {

QString with_palette(QString style) {
    static const std::pair<const char*, const char*> palette[] = {
        {"{BG_DARK}", BG_DARK},
        {"{BG_PANEL}", BG_PANEL},
        {"{BG_PANEL_ALT}", BG_PANEL_ALT},
        {"{BG_INPUT}", BG_INPUT},
        {"{BORDER}", BORDER},
        {"{BORDER_STRONG}", BORDER_STRONG},
        {"{ACCENT_GOLD}", ACCENT_GOLD},
        {"{ACCENT_GOLD_BRIGHT}", ACCENT_GOLD_BRIGHT},
        {"{ACCENT_GOLD_DIM}", ACCENT_GOLD_DIM},
        {"{ACCENT_CYAN}", ACCENT_CYAN},
        {"{ACCENT_CYAN_SOFT}", ACCENT_CYAN_SOFT},
        {"{ACCENT_CYAN_BORDER}", ACCENT_CYAN_BORDER},
        {"{ACCENT_GREEN}", ACCENT_GREEN},
        {"{ACCENT_RED}", ACCENT_RED},
        {"{ACCENT_RED_SOFT}", ACCENT_RED_SOFT},
        {"{ACCENT_RED_BORDER}", ACCENT_RED_BORDER},
        {"{ACCENT_AMBER_1}", ACCENT_AMBER_1},
        {"{ACCENT_AMBER_2}", ACCENT_AMBER_2},
        {"{ACCENT_AMBER}", ACCENT_AMBER},
        {"{ACCENT_GRAY}", ACCENT_GRAY},
        {"{TEXT_LIGHT}", TEXT_LIGHT},
    };
    for (const auto& [name, value] : palette) style.replace(QLatin1String(name), QLatin1String(value));
    return style;
}

const QString& STYLESHEET() {
    static const QString sheet = with_palette(QStringLiteral(R"(
QMainWindow { background-color: {BG_DARK}; }
QWidget { background-color: {BG_DARK}; color: {TEXT_LIGHT}; font-size: 13px; }
QGroupBox { background-color: {BG_PANEL}; border: 1px solid {BORDER_STRONG}; border-radius: 10px; margin-top: 14px; font-weight: 700; color: {ACCENT_GOLD_BRIGHT}; padding: 10px; }
QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0 6px; }
QLabel { color: {TEXT_LIGHT}; }
QPushButton { background-color: {BG_PANEL_ALT}; color: {TEXT_LIGHT}; border: 1px solid {BORDER}; border-radius: 7px; padding: 6px 14px; font-weight: 600; }
QPushButton:hover { background-color: #1d1c14; border-color: {ACCENT_GOLD}; }
QPushButton:disabled { color: #554f42; border-color: {BORDER}; }
QTextEdit, QTableWidget { background-color: #080806; border: 1px solid {BORDER}; border-radius: 7px; color: {TEXT_LIGHT}; gridline-color: {BORDER}; }
QTableWidget::item { padding: 5px 6px; border: none; border-bottom: 1px solid {BORDER}; }
QTableWidget::item:selected { background-color: rgba(212,175,55,38); }
QHeaderView::section { background-color: {BG_PANEL_ALT}; color: {ACCENT_GOLD}; border: none; border-bottom: 1px solid {BORDER_STRONG}; padding: 6px; font-weight: 700; }
QTabWidget::pane { border: 1px solid {BORDER_STRONG}; border-radius: 10px; top: -1px; }
QTabBar::tab { background: {BG_PANEL}; color: {ACCENT_GRAY}; padding: 7px 18px; margin-right: 2px; border-top-left-radius: 10px; border-top-right-radius: 10px; font-weight: 600; }
QTabBar::tab:selected { background: {BG_PANEL_ALT}; color: {ACCENT_GOLD}; }
QSpinBox, QDoubleSpinBox { background-color: {BG_INPUT}; border: 1px solid {BORDER}; border-radius: 6px; padding: 3px 6px; }
QSpinBox:focus, QDoubleSpinBox:focus { border-color: {ACCENT_GOLD}; }
QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-origin: border; subcontrol-position: top right; width: 16px; border-left: 1px solid {BORDER}; border-bottom: 1px solid {BORDER}; background-color: {BG_PANEL_ALT}; border-top-right-radius: 5px; }
QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-origin: border; subcontrol-position: bottom right; width: 16px; border-left: 1px solid {BORDER}; background-color: {BG_PANEL_ALT}; border-bottom-right-radius: 5px; }
QSpinBox::up-button:hover, QSpinBox::down-button:hover, QDoubleSpinBox::up-button:hover, QDoubleSpinBox::down-button:hover { background-color: #231f14; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { width: 0px; height: 0px; border-left: 3px solid transparent; border-right: 3px solid transparent; border-bottom: 4px solid {ACCENT_GOLD}; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { width: 0px; height: 0px; border-left: 3px solid transparent; border-right: 3px solid transparent; border-top: 4px solid {ACCENT_GOLD}; }
QSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off, QDoubleSpinBox::up-arrow:disabled, QDoubleSpinBox::up-arrow:off { border-bottom-color: #554f42; }
QSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off, QDoubleSpinBox::down-arrow:disabled, QDoubleSpinBox::down-arrow:off { border-top-color: #554f42; }
QCheckBox { spacing: 8px; }
QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid {BORDER_STRONG}; border-radius: 4px; background: {BG_INPUT}; }
QCheckBox::indicator:checked { background-color: {ACCENT_GOLD}; border-color: {ACCENT_GOLD}; }
QScrollBar:vertical { background: {BG_PANEL}; width: 10px; }
QScrollBar::handle:vertical { background: {BORDER_STRONG}; border-radius: 5px; min-height: 20px; }
)"));
    return sheet;
}

}  // namespace solvane::desktop_app_scalp
