/*
 * Builds the window's dialogs: the disclaimer, the warning that real orders cannot be placed yet,
 * and the update prompt. The last two share message_frame, which lays out title and body and hands
 * back the button row for the caller to fill. Buttons end a dialog through accept or reject, so
 * the caller learns the choice from the dialog's result. The update button first passes a checked
 * address to the opener given at construction.
 */
#include "app/dialogs.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <string>

#include "app/text_forms.h"
#include "app/theme.h"
#include "notify/version_check.h"
#include "records/disclaimer.h"

namespace solvane::desktop_app_scalp {
namespace {

// The application's style paints every widget in the darkest background; on a dialog's panel colour
// that would draw a dark band behind each text.
const char* const TRANSPARENT_TEXT_STYLE = "QLabel, QCheckBox { background: transparent; }";

// The names in braces are palette entries, so this text must go through with_palette before it is
// set as a style sheet.
const char* const GOLD_BUTTON_STYLE =
    "QPushButton { background-color: {ACCENT_GOLD}; color: #1a1000; border: none; font-weight: 700; }"
    "QPushButton:hover { background-color: {ACCENT_GOLD_BRIGHT}; }";

// Constructing the layout on the dialog installs it there, so the dialog owns it and, later, the
// widgets added to it.
QVBoxLayout* dialog_column(QDialog* dialog) {
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(26, 24, 26, 20);
    column->setSpacing(16);
    return column;
}

// The label is created without a parent; adding it to a dialog's layout gives it one, and with
// that an owner.
QLabel* label(const QString& text, const QString& style, bool wrap = true) {
    auto* l = new QLabel(text);
    l->setWordWrap(wrap);
    l->setStyleSheet(with_palette(style));
    return l;
}

// The frame shared by the reminder and the update prompt: title, body, then a row of buttons at
// the right (returned).
QHBoxLayout* message_frame(QDialog* dialog, const QString& title, const char* title_colour, const QString& body,
                           QLabel** title_label, QLabel** body_label) {
    // `title_colour` is a palette name, not a colour value: "ACCENT_AMBER" turns the title's style
    // into "color: {ACCENT_AMBER};", which label() then resolves.
    dialog->setMinimumWidth(480);
    dialog->setStyleSheet(with_palette(QStringLiteral("QDialog { background-color: {BG_PANEL}; } QLabel { color: {TEXT_LIGHT}; }") +
                                       QString::fromUtf8(TRANSPARENT_TEXT_STYLE)));
    auto* column = dialog_column(dialog);
    *title_label = label(title, QStringLiteral("font-size: 16px; font-weight: 800; color: {%1};").arg(QString::fromUtf8(title_colour)));
    // Shown as written: the update prompt's title holds the version the release server named.
    (*title_label)->setTextFormat(Qt::PlainText);
    column->addWidget(*title_label);
    *body_label = label(body, QStringLiteral("color: {TEXT_LIGHT}; font-size: 13px; line-height: 1.5;"));
    // Shown as written: a changelog from the release server is never read as markup.
    (*body_label)->setTextFormat(Qt::PlainText);
    column->addWidget(*body_label);
    auto* buttons = new QHBoxLayout();
    // The stretch goes in first and takes the spare width, so buttons added later line up at the
    // right in the order they are added.
    buttons->addStretch();
    column->addLayout(buttons);
    return buttons;
}

}  // namespace

bool open_with_desktop(const QUrl& url) { return QDesktopServices::openUrl(url); }

// Two forms of one dialog: view_only shows the text with a close button, the other form asks for
// consent and can be refused.
DisclaimerDialog::DisclaimerDialog(QWidget* parent, bool view_only) : QDialog(parent) {
    setWindowTitle(view_only ? QStringLiteral("Điều khoản sử dụng") : QStringLiteral("Miễn trừ trách nhiệm"));
    setMinimumSize(600, 560);
    setStyleSheet(with_palette(QStringLiteral("QDialog { background-color: {BG_PANEL}; }QLabel { color: {TEXT_LIGHT}; }") +
                               QString::fromUtf8(TRANSPARENT_TEXT_STYLE)));
    auto* column = dialog_column(this);

    column->addWidget(label(QStringLiteral("⚠  MIỄN TRỪ TRÁCH NHIỆM"),
                            QStringLiteral("font-size: 17px; font-weight: 800; color: {ACCENT_RED};")));
    column->addWidget(label(QStringLiteral("Vui lòng đọc kỹ trước khi bật tính năng tự động vào lệnh"),
                            QStringLiteral("color: {ACCENT_GRAY}; font-size: 12px;")));

    text_view = new QTextEdit();
    text_view->setReadOnly(true);
    text_view->setPlainText(QString::fromUtf8(disclaimer::DISCLAIMER_TEXT.data(), qsizetype(disclaimer::DISCLAIMER_TEXT.size())));
    text_view->setStyleSheet(with_palette(QStringLiteral(
        "background-color: #0a0e14; border: 1px solid {BORDER}; border-radius: 8px; padding: 10px; color: {TEXT_LIGHT}; "
        "font-size: 12.5px;")));
    // Stretch 1 gives the text all spare height when the dialog grows; the other rows keep theirs.
    column->addWidget(text_view, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    // This form returns before the checkbox and the refuse button are created, so code using those
    // members must know which form it has. Closing by the button counts as accepted here too,
    // although nothing was agreed to.
    if (view_only) {
        accept_btn = new QPushButton(QStringLiteral("Đóng"));
        connect(accept_btn, &QPushButton::clicked, this, &QDialog::accept);
        buttons->addWidget(accept_btn);
        column->addLayout(buttons);
        return;
    }

    agree_checkbox = new QCheckBox(QStringLiteral(
        "Tôi đã đọc, hiểu rõ và đồng ý với các điều khoản trên. Tôi tự nguyện chịu hoàn toàn trách nhiệm về quyết định "
        "của mình."));
    agree_checkbox->setChecked(false);
    column->addWidget(agree_checkbox);

    refuse_btn = new QPushButton(QStringLiteral("Không đồng ý"));
    connect(refuse_btn, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(refuse_btn);
    accept_btn = new QPushButton(QStringLiteral("Đồng ý && Tiếp tục"));  // "&&" shows one "&"
    // Must match the unchecked box by hand: toggled is emitted only on a change, so the connection
    // below does not set the starting state.
    accept_btn->setEnabled(false);
    // The disabled rule is needed because the gold rule alone would make the button look usable
    // before the box is ticked.
    accept_btn->setStyleSheet(with_palette(QString::fromUtf8(GOLD_BUTTON_STYLE) +
                                           QStringLiteral("QPushButton:disabled { background-color: {BG_INPUT}; color: {ACCENT_GRAY}; }")));
    connect(accept_btn, &QPushButton::clicked, this, &QDialog::accept);
    // The signal carries the new state straight into setEnabled, so clearing the box locks the
    // button again.
    connect(agree_checkbox, &QCheckBox::toggled, accept_btn, &QPushButton::setEnabled);
    buttons->addWidget(accept_btn);
    column->addLayout(buttons);

    auto* note = label(QStringLiteral("Mỗi lần bật \"Tự động vào lệnh THẬT\" sẽ hiển thị lại bảng này."),
                       QStringLiteral("color: {ACCENT_GRAY}; font-size: 10.5px;"));
    note->setAlignment(Qt::AlignCenter);
    column->addWidget(note);
}

// Has a single button, as there is nothing to choose; message_frame fills the title_label and
// body_label members through the pointers passed to it.
AutoTradingWarningDialog::AutoTradingWarningDialog(QWidget* parent, const QString& message) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Chưa thể vào lệnh thật"));
    QHBoxLayout* buttons = message_frame(this, QStringLiteral("⚠️  CHƯA THỂ VÀO LỆNH THẬT TRÊN MT5"), "ACCENT_AMBER",
                                         message, &title_label, &body_label);
    auto* ok = new QPushButton(QStringLiteral("Đã hiểu"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok);
}

UpdateAvailableDialog::UpdateAvailableDialog(QWidget* parent, const QString& latest_version, const QString& download_url,
                                             const QString& changelog, UrlOpener opener)
    : QDialog(parent), opener_(std::move(opener)) {
    setWindowTitle(QStringLiteral("Có phiên bản mới"));
    QString body = QStringLiteral("Bạn đang dùng bản v%1. Cập nhật lên bản mới nhất để có các cải tiến/sửa lỗi mới nhất.")
                       .arg(QString::fromUtf8(version_check::CURRENT_VERSION));
    // Appended after arg() has run, so a "%1" inside the changelog stays as written instead of
    // being replaced by the version.
    if (!changelog.isEmpty()) body += QStringLiteral("\n\nCó gì mới:\n") + changelog;
    QHBoxLayout* buttons = message_frame(this, QStringLiteral("🆕  ĐÃ CÓ PHIÊN BẢN MỚI: v%1").arg(latest_version),
                                         "ACCENT_GOLD_BRIGHT", body, &title_label, &body_label);
    later_btn = new QPushButton(QStringLiteral("Để sau"));
    connect(later_btn, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(later_btn);
    update_btn = new QPushButton(QStringLiteral("🔗  Cập nhật ngay"));
    update_btn->setStyleSheet(with_palette(QString::fromUtf8(GOLD_BUTTON_STYLE)));
    // The lambda copies the address, since the constructor's reference parameter may no longer be
    // valid when the button is clicked.
    connect(update_btn, &QPushButton::clicked, this, [this, download_url] { _open_download(download_url); });
    buttons->addWidget(update_btn);
}

// Opens the given address only if version_check accepts it, otherwise the default download page.
// The dialog closes as accepted in either case, even when nothing was opened.
void UpdateAvailableDialog::_open_download(const QString& url) {
    const std::string given = url.toStdString();
    const std::string address =
        version_check::is_openable_download_url(given) ? given : version_check::DEFAULT_DOWNLOAD_PAGE();
    // An opener may be absent and the default page may be empty; both are skipped here. StrictMode
    // makes a malformed address an invalid URL instead of letting Qt repair it into a different
    // one.
    if (opener_ && !address.empty()) opener_(QUrl(QString::fromStdString(address), QUrl::StrictMode));
    accept();
}

}  // namespace solvane::desktop_app_scalp
