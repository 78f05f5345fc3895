// The window's header: the logo mark, the brand, the terminal connection label and the support
// button. Narrower than all of it needs, the support button shows only its icon, with its whole
// text as the tooltip.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace solvane::desktop_app_scalp {

class HeaderBar final : public QWidget {
    Q_OBJECT

public:
    explicit HeaderBar(QWidget* parent = nullptr);

    // The connection label in its connected (green, with the trading symbol) or its missing form.
    void show_connection(bool connected, const QString& symbol);

    // True while the support button shows only its icon.
    bool support_shortened() const;

    // As narrow as the header is with the support button's icon alone.
    QSize minimumSizeHint() const override;

    QLabel* conn_label = nullptr;
    QPushButton* support_btn = nullptr;

signals:
    void support_clicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void follow_width(int width);
    // The support button's width when it shows `text`.
    int support_width_for(const QString& text) const;

    QString support_text_;
};

}  // namespace solvane::desktop_app_scalp
