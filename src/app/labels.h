// Labels as the window makes them: styled from the palette, and plain for every text that comes
// from outside the program (files, the terminal, the release server, Telegram), which is shown as
// written and never read as markup.
#pragma once

#include <QString>
#include <map>
#include <span>
#include <utility>

class QFormLayout;
class QGroupBox;
class QLabel;

namespace solvane::desktop_app_scalp {

// A label of the window's own text with a style sheet (palette names in braces).
QLabel* styled_label(const QString& text, const char* style);

// A label whose texts are shown as plain text.
QLabel* plain_label(const QString& text);

// A tooltip that shows `text` exactly as written (a tooltip that looks like markup is otherwise
// drawn as markup).
QString plain_tooltip(const QString& text);

// One key/value row of a live panel: the key a new label with `label_text`, both without frame,
// the key small and grey, the value bold in the fixed-width font.
void add_form_row(QFormLayout* form, const QString& label_text, QLabel* value_label);

// The rows (key, label text) of a live panel in `box`, each value a plain label showing "—" at
// first, stored under its key in `values`.
void add_panel_rows(QGroupBox* box, std::span<const std::pair<const char*, const char*>> rows,
                    std::map<QString, QLabel*>& values);

}  // namespace solvane::desktop_app_scalp
