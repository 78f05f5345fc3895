// The window's named palette and the application-wide style sheet built from it.
#pragma once

#include <QString>

namespace solvane::desktop_app_scalp {

inline constexpr const char* BG_DARK = "#050505";
inline constexpr const char* BG_PANEL = "#0D0D0D";
inline constexpr const char* BG_PANEL_ALT = "#151511";
inline constexpr const char* BG_INPUT = "#0a0a08";
inline constexpr const char* BORDER = "rgba(212,175,55,46)";
inline constexpr const char* BORDER_STRONG = "rgba(212,175,55,97)";
inline constexpr const char* ACCENT_GOLD = "#D4AF37";
inline constexpr const char* ACCENT_GOLD_BRIGHT = "#F5D76E";
inline constexpr const char* ACCENT_GOLD_DIM = "rgba(212,175,55,190)";
inline constexpr const char* ACCENT_CYAN = "#22d3ee";
inline constexpr const char* ACCENT_CYAN_SOFT = "rgba(34,211,238,31)";
inline constexpr const char* ACCENT_CYAN_BORDER = "rgba(34,211,238,102)";
inline constexpr const char* ACCENT_GREEN = "#2ee6a6";
inline constexpr const char* ACCENT_RED = "#f87171";
inline constexpr const char* ACCENT_RED_SOFT = "rgba(239,68,68,31)";
inline constexpr const char* ACCENT_RED_BORDER = "rgba(239,68,68,102)";
inline constexpr const char* ACCENT_AMBER_1 = "#ffb84d";
inline constexpr const char* ACCENT_AMBER_2 = "#e8871a";
inline constexpr const char* ACCENT_AMBER = ACCENT_AMBER_2;
inline constexpr const char* ACCENT_GRAY = "#8a8275";
inline constexpr const char* TEXT_LIGHT = "#f5efdf";

// `style` with every palette name in braces ({ACCENT_GOLD}, ...) replaced by its value.
QString with_palette(QString style);

// The application-wide style sheet (rules in a fixed order).
const QString& STYLESHEET();

}  // namespace solvane::desktop_app_scalp
