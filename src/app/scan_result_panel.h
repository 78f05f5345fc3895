// The live panel of the last scan result ("Tín hiệu quét gần nhất"): when it came, its status,
// direction, probability, confidence and quality.
#pragma once

#include <QGroupBox>
#include <QString>
#include <map>

#include "scan/scan_result.h"

class QLabel;

namespace solvane::desktop_app_scalp {

class ScanResultPanel final : public QGroupBox {
    Q_OBJECT

public:
    explicit ScanResultPanel(QWidget* parent = nullptr);

    // Rewrites every row from `result`, stamped with the local time now; "—" for what it lacks.
    void show_result(const scan::ScanResult& result);

    // The value labels by key: time, status, direction, probability, confidence, quality.
    std::map<QString, QLabel*> labels;
};

}  // namespace solvane::desktop_app_scalp
