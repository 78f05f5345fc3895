/*
 * Builds parentless labels, which the caller must place in a layout or give a parent.
 * add_panel_rows makes each value with plain_label, then hands it to add_form_row for styling and
 * placement. The map it fills lets callers change the texts later.
 */
#include "app/labels.h"

#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QTextDocument>

#include "app/theme.h"

namespace solvane::desktop_app_scalp {

QLabel* styled_label(const QString& text, const char* style) {
    auto* label = new QLabel(text);
    label->setStyleSheet(with_palette(QString::fromUtf8(style)));
    return label;
}

QLabel* plain_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString plain_tooltip(const QString& text) {
    // Escaped text comes back wrapped in paragraph tags, so an empty text is returned as is;
    // otherwise its tooltip would not be empty.
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void add_form_row(QFormLayout* form, const QString& label_text, QLabel* value_label) {
    auto* key = new QLabel(label_text);
    key->setFrameShape(QFrame::NoFrame);
    value_label->setFrameShape(QFrame::NoFrame);
    key->setStyleSheet(with_palette(QStringLiteral("border: none; background: transparent; color: {ACCENT_GRAY}; font-size: 12px;")));
    // Replaces any style sheet the caller set on the value before.
    value_label->setStyleSheet(with_palette(QStringLiteral(
        "border: none; background: transparent; color: {TEXT_LIGHT}; font-weight: 600; font-family: 'DejaVu Sans Mono';")));
    form->addRow(key, value_label);
}

void add_panel_rows(QGroupBox* box, std::span<const std::pair<const char*, const char*>> rows,
                    std::map<QString, QLabel*>& values) {
    // Installed on the box, which must have no layout yet; the box then owns the labels.
    auto* form = new QFormLayout(box);
    form->setHorizontalSpacing(18);
    form->setVerticalSpacing(7);
    for (const auto& [key, label] : rows) {
        QLabel* value = plain_label(QStringLiteral("—"));
        // A long value (a stage, a status) breaks between its words rather than widening the panel.
        value->setWordWrap(true);
        add_form_row(form, QString::fromUtf8(label) + ":", value);
        // A repeated key keeps both rows but maps only the later one.
        values[QString::fromUtf8(key)] = value;
    }
}

}  // namespace solvane::desktop_app_scalp
