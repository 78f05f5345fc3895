/*
 * Lays out the window's header in one row and switches the support button between its whole text
 * and an icon as the room changes. Both a resize and a layout request, which a new connection text
 * causes, end in follow_width. Widths are worked out as if a given text stood on the button, so
 * the form on show does not sway the choice.
 */
#include "app/header_bar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/desktop_app_scalp.h"
#include "app/labels.h"
#include "app/theme.h"
#include "notify/version_check.h"

namespace solvane::desktop_app_scalp {
namespace {

const QString SUPPORT_ICON = QStringLiteral("💬");

}  // namespace

HeaderBar::HeaderBar(QWidget* parent) : QWidget(parent) {
    auto* header = new QHBoxLayout(this);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(14);

    const QString title = QString::fromUtf8(APP_TITLE);
    auto* logo = new QLabel(title.left(1));
    logo->setFixedSize(38, 38);
    logo->setAlignment(Qt::AlignCenter);
    logo->setAttribute(Qt::WA_StyledBackground, true);
    logo->setStyleSheet(with_palette(QStringLiteral(
        "background-color: qradialgradient(cx:0.3, cy:0.25, radius:0.9, fx:0.3, fy:0.25, stop:0 #FFE9A3, "
        "stop:0.55 {ACCENT_GOLD}, stop:1 #6B470F); color: #1a1000; border: 1px solid {ACCENT_GOLD_BRIGHT}; "
        "border-radius: 10px; font-weight: 800; font-size: 16px; font-family: 'DejaVu Sans Mono';")));
    header->addWidget(logo);

    auto* brand = new QVBoxLayout();
    brand->setSpacing(0);
    // The title is cut by position into three colours: "ABCDEF" gives "A", "BC" and "DEF". The
    // pieces go into rich text as they are, so the title must hold no markup characters.
    auto* wordmark = new QLabel(
        with_palette(QStringLiteral("<span style=\"color: {ACCENT_GOLD_BRIGHT}; font-weight: 800;\">%1</span>"
                                    "<span style=\"color: {TEXT_LIGHT};\">%2</span>"
                                    "<span style=\"color: {ACCENT_GOLD};\">%3</span>"))
            .arg(title.left(1), title.mid(1, 2), title.mid(3)));
    wordmark->setTextFormat(Qt::RichText);
    wordmark->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 18px;"));
    brand->addWidget(wordmark);
    brand->addWidget(styled_label(QStringLiteral("BẢN ĐẶC BIỆT  ·  SCALP M1 TRADING ENGINE  ·  v%1")
                                      .arg(QString::fromUtf8(version_check::CURRENT_VERSION)),
                                  "color: {ACCENT_GRAY}; font-size: 10px; letter-spacing: 1.5px;"));
    header->addLayout(brand);

    header->addStretch();

    // Shows the broker's symbol name: never read as markup.
    conn_label = plain_label(QStringLiteral("—"));
    header->addWidget(conn_label);

    // Kept whole because it is also the reference: support_shortened compares the button's text
    // with it, and follow_width puts it back.
    support_text_ = QStringLiteral("💬  Hỗ trợ Telegram: @%1").arg(QString::fromUtf8(SUPPORT_TELEGRAM_USERNAME));
    support_btn = new QPushButton(support_text_);
    support_btn->setToolTip(support_text_);
    support_btn->setStyleSheet(with_palette(QStringLiteral(
        "QPushButton { background-color: {ACCENT_CYAN_SOFT}; color: {ACCENT_CYAN}; border: 1px solid {ACCENT_CYAN}; "
        "border-radius: 999px; padding: 8px 16px; font-weight: 700; }"
        "QPushButton:hover { background-color: {ACCENT_CYAN}; color: #04141a; }")));
    connect(support_btn, &QPushButton::clicked, this, &HeaderBar::support_clicked);
    header->addWidget(support_btn);
}

// `symbol` is used only when connected.
void HeaderBar::show_connection(bool connected, const QString& symbol) {
    if (connected) {
        conn_label->setText(QStringLiteral("🟢  Đã kết nối MT5 — symbol giao dịch: %1").arg(symbol));
        conn_label->setStyleSheet(with_palette(QStringLiteral("color: {ACCENT_GREEN}; font-weight: 700; padding: 2px 4px;")));
    } else {
        conn_label->setText(QStringLiteral("🔴  CHƯA kết nối được MT5 — hãy mở và đăng nhập MT5 trước"));
        conn_label->setStyleSheet(with_palette(QStringLiteral("color: {ACCENT_RED}; font-weight: 700; padding: 2px 4px;")));
    }
}

// No flag is kept: the button's own text tells the form, so any text other than the whole one
// counts as shortened.
bool HeaderBar::support_shortened() const { return support_btn->text() != support_text_; }

// Swaps one text width for another in the present size hint: with a hint of 200 and a shown text
// of 150, a text of 20 gives 200 - 150 + 20 = 70.
int HeaderBar::support_width_for(const QString& text) const {
    // Both forms have the same padding and border: only the text's width differs.
    const QFontMetrics metrics = support_btn->fontMetrics();
    return support_btn->sizeHint().width() - metrics.horizontalAdvance(support_btn->text()) +
           metrics.horizontalAdvance(text);
}

// The layout counts the button at its present width, so without this override the whole text would
// keep the header from getting narrow enough to shorten it. A minimum of 700 with a 200 wide
// button and a 70 wide icon form gives 570, and the same 570 once the icon is shown.
QSize HeaderBar::minimumSizeHint() const {
    QSize size = layout()->minimumSize();
    size.setWidth(size.width() - support_btn->sizeHint().width() + support_width_for(SUPPORT_ICON));
    return size;
}

void HeaderBar::follow_width(int width) {
    // What the header needs with the whole text on the button.
    const int needed = layout()->sizeHint().width() - support_btn->sizeHint().width() + support_width_for(support_text_);
    // Exactly the needed width still keeps the whole text. A new text raises another layout
    // request, which comes back here with the same needed width, so the button does not flip to
    // and fro.
    const bool shorten = width < needed;
    if (shorten != support_shortened()) support_btn->setText(shorten ? SUPPORT_ICON : support_text_);
}

void HeaderBar::resizeEvent(QResizeEvent* event) {
    follow_width(event->size().width());
    QWidget::resizeEvent(event);
}

bool HeaderBar::event(QEvent* event) {
    // The connection label's text changed: the room left for the support button too.
    if (event->type() == QEvent::LayoutRequest) follow_width(width());
    return QWidget::event(event);
}

}  // namespace solvane::desktop_app_scalp
