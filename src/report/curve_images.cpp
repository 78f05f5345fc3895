/*
 * Draws line charts offscreen and returns them as PNG bytes. Both public functions pass their
 * curves and colours to one routine, which puts the curves on a shared time axis and value axis,
 * fits the axes to the points it could read, renders the chart through a graphics scene into an
 * image and encodes that in memory.
 */
#include "report/curve_images.h"

#include <QBuffer>
#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsScene>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QTimeZone>
#include <QValueAxis>
#include <algorithm>

#include "app/embedded_fonts.h"

namespace solvane::report {
namespace {

const QColor kBackground(0x0D, 0x0D, 0x0D);
const QColor kText(0xf5, 0xef, 0xdf);
// The same gold as kGold (0xD4, 0xAF, 0x37 is 212, 175, 55) at alpha 46 of 255, about 18 %, which
// keeps the grid faint.
const QColor kGrid(212, 175, 55, 46);
const QColor kGold(0xD4, 0xAF, 0x37);

void style_axis(QAbstractAxis* axis) {
    axis->setLabelsColor(kText);
    axis->setGridLineColor(kGrid);
    axis->setLinePenColor(kGrid);
    axis->setTitleBrush(kText);
}

}  // namespace

namespace {

using Curves = std::vector<std::pair<std::string, std::vector<backtest::CurvePoint>>>;

// The chart of `curves` (a legend when `legend`), one colour each, as PNG bytes.
std::string chart_png(const Curves& curves, const std::vector<QColor>& colours, bool legend, const std::string& title,
                      int width, int height) {
    // The window's faces, built in: the same texts on every system, also where the offscreen
    // platform finds no system faces at all (Windows).
    embedded_fonts::use_everywhere();
    QChart chart;
    chart.setBackgroundBrush(kBackground);
    chart.setTitle(QString::fromStdString(title));
    chart.setTitleBrush(kGold);
    if (legend) {
        chart.legend()->setLabelColor(kText);
        chart.legend()->setAlignment(Qt::AlignRight);
    } else {
        chart.legend()->hide();
    }
    chart.setMargins(QMargins(8, 8, 8, 8));

    // The axes and the series below pass to the chart when added and are deleted with it, so
    // nothing here may delete them.
    auto* x = new QDateTimeAxis();
    x->setFormat(QStringLiteral("dd/MM"));
    x->setTickCount(8);
    auto* y = new QValueAxis();
    y->setLabelFormat(QStringLiteral("%.0f"));
    style_axis(x);
    style_axis(y);
    chart.addAxis(x, Qt::AlignBottom);
    chart.addAxis(y, Qt::AlignLeft);

    bool any = false;
    double low = 0.0, high = 0.0;
    qreal first = 0.0, last = 0.0;
    for (std::size_t c = 0; c < curves.size(); ++c) {
        auto* series = new QLineSeries();
        series->setName(QString::fromStdString(curves[c].first));
        // Colours repeat when they run out: with ten, the eleventh curve gets the first again. The
        // list must not be empty, or the remainder would divide by zero.
        QPen pen{colours[c % colours.size()]};
        pen.setWidthF(1.6);
        series->setPen(pen);
        QList<QPointF> data;
        data.reserve(static_cast<qsizetype>(curves[c].second.size()));
        for (const auto& point : curves[c].second) {
            // Wall times, whatever the machine's zone: read and shown as UTC.
            QDateTime time = QDateTime::fromString(QString::fromStdString(point.time), Qt::ISODate);
            if (!time.isValid()) continue;
            // Keeps the clock reading and changes the zone, so 09:00 becomes 09:00 UTC; a
            // conversion to UTC would shift it by the machine's offset.
            time.setTimeZone(QTimeZone::utc());
            const qreal t = static_cast<qreal>(time.toMSecsSinceEpoch());
            // The first readable point sets all four bounds; bounds left at 0 would stretch the
            // axes to zero and to 1970.
            if (!any) low = high = point.value, first = last = t, any = true;
            low = std::min(low, point.value);
            high = std::max(high, point.value);
            first = std::min(first, t);
            last = std::max(last, t);
            data.append(QPointF(t, point.value));
        }
        series->replace(data);
        chart.addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
    }
    if (!any) {
        chart.setTitle(QString::fromStdString(title) + QStringLiteral(" — chưa có dữ liệu"));
    } else {
        // Values from 100 to 300 get a pad of 10, so the axis runs from 90 to 310; a flat curve
        // still gets 1 on either side.
        const double pad = std::max(1.0, (high - low) * 0.05);
        y->setRange(low - pad, high + pad);
        // A lone point would give a range of no width, so the axis spans at least 60000 ms.
        x->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(first), QTimeZone::utc()),
                    QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::max(last, first + 60000.0)), QTimeZone::utc()));
    }

    QGraphicsScene scene;
    scene.addItem(&chart);
    chart.setGeometry(0, 0, width, height);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(kBackground);
    {
        // The block ends the painter before the image is encoded.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        scene.render(&painter, QRectF(0, 0, width, height), QRectF(0, 0, width, height));
    }
    // The scene owns its items and is destroyed before the chart, a local declared earlier;
    // without this step it would delete an object on the stack.
    scene.removeItem(&chart);

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

}  // namespace

std::string curve_png(const std::vector<backtest::CurvePoint>& points, const std::string& title,
                      const std::string& colour, int width, int height) {
    return chart_png({{title, points}}, {QColor(QString::fromStdString(colour))}, false, title, width, height);
}

std::string curves_png(const Curves& curves, const std::string& title, int width, int height) {
    static const std::vector<QColor> kColours{QColor(0x2e, 0xe6, 0xa6), kGold, QColor(0x5b, 0x9b, 0xf0),
                                              QColor(0xf8, 0x71, 0x71), QColor(0xe8, 0x87, 0x1a), QColor(0xc0, 0x84, 0xfc),
                                              QColor(0x7d, 0xd3, 0xfc), QColor(0xfa, 0xcc, 0x15), QColor(0xa3, 0xe6, 0x35),
                                              QColor(0xf4, 0x72, 0xb6)};
    return chart_png(curves, kColours, true, title, width, height);
}

}  // namespace solvane::report
