#include "app/start_failure.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QString>

#include "app/desktop_app_scalp.h"

namespace solvane::desktop_app_scalp {

void show_start_failure(const std::string& text) {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(APP_TITLE), QString::fromStdString(text), QMessageBox::Ok);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

}  // namespace solvane::desktop_app_scalp
