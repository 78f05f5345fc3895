// The window's modal dialogs: the disclaimer (to accept, or only to read), the reminder that real
// orders cannot be placed while a switch is off, and the prompt for a newer release.
#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>
#include <functional>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTextEdit;
class QVBoxLayout;

namespace solvane::desktop_app_scalp {

// Opens an address with the desktop's default handler (a browser, Telegram); false when it could
// not. Tests replace it.
using UrlOpener = std::function<bool(const QUrl&)>;
bool open_with_desktop(const QUrl& url);

class DisclaimerDialog final : public QDialog {
    Q_OBJECT

public:
    explicit DisclaimerDialog(QWidget* parent = nullptr, bool view_only = false);

    QTextEdit* text_view = nullptr;
    QCheckBox* agree_checkbox = nullptr;  // the confirm form only
    QPushButton* accept_btn = nullptr;    // "Đồng ý & Tiếp tục" (confirm) or "Đóng" (view only)
    QPushButton* refuse_btn = nullptr;    // "Không đồng ý", the confirm form only
};

// A titled message with one button "Đã hiểu".
class AutoTradingWarningDialog final : public QDialog {
    Q_OBJECT

public:
    AutoTradingWarningDialog(QWidget* parent, const QString& message);

    QLabel* title_label = nullptr;
    QLabel* body_label = nullptr;
};

class UpdateAvailableDialog final : public QDialog {
    Q_OBJECT

public:
    UpdateAvailableDialog(QWidget* parent, const QString& latest_version, const QString& download_url,
                          const QString& changelog, UrlOpener opener = open_with_desktop);

    // Opens `url` (only an http or https address; anything else opens the default download page),
    // then closes the prompt as accepted, whether or not the desktop could open it.
    void _open_download(const QString& url);

    QLabel* title_label = nullptr;
    QLabel* body_label = nullptr;
    QPushButton* later_btn = nullptr;
    QPushButton* update_btn = nullptr;

private:
    UrlOpener opener_;
};

}  // namespace solvane::desktop_app_scalp
