// The window's built-in faces: every text it shows is drawn with them, no character left as a box,
// whatever faces the system has; a font file that cannot be read is passed over.
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QRawFont>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTextLayout>

#include "app/desktop_app_scalp.h"
#include "app/embedded_fonts.h"
#include "app_fixtures.h"

namespace solvane {
namespace {

using embedded_fonts::use_everywhere;

// What of `text` drawn in `font` is missing or drawn with a face that is not built in: one line per
// fault, empty when the text is whole.
QStringList faults(const QString& text, const QFont& font) {
    QStringList out;
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QStringList built_in = use_everywhere();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QString family = run.rawFont().familyName();
        if (!built_in.contains(family)) out << QStringLiteral("%1: drawn with %2").arg(text, family);
        for (const quint32 glyph : run.glyphIndexes())
            if (glyph == 0) out << QStringLiteral("%1: a character %2 lacks").arg(text, family);
    }
    return out;
}

class EmbeddedFonts : public testing::WindowTest {};

TEST_F(EmbeddedFonts, TheBuiltInFacesAreTheApplicationsFont) {
    const QStringList families = use_everywhere();
    for (const char* family : {"DejaVu Sans", "DejaVu Sans Mono", "Symbola", "Noto Sans Symbols2"})
        EXPECT_TRUE(families.contains(QString::fromLatin1(family))) << family;
    EXPECT_EQ(QApplication::font().families().value(0), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(use_everywhere(), families);  // once per process
}

TEST_F(EmbeddedFonts, EveryTextOfTheWindowIsDrawnWholeWithTheBuiltInFaces) {
    MainWindow& w = open_window();
    w.show();
    QCoreApplication::processEvents();
    QStringList out;
    int texts = 0;
    const auto check = [&](const QString& text, const QFont& font) {
        if (text.trimmed().isEmpty()) return;
        ++texts;
        out << faults(text, font);
    };
    for (QLabel* label : w.findChildren<QLabel*>()) check(label->text(), label->font());
    for (QAbstractButton* button : w.findChildren<QAbstractButton*>()) check(button->text(), button->font());
    for (QGroupBox* box : w.findChildren<QGroupBox*>()) check(box->title(), box->font());
    for (QTabBar* tabs : w.findChildren<QTabBar*>())
        for (int i = 0; i < tabs->count(); ++i) check(tabs->tabText(i), tabs->font());
    // Texts the window shows later: the scan statuses, the connection labels, the activity log's
    // lines (the fixed-pitch face) with the emoji a cycle prints.
    for (const auto& [status, label] : desktop_app_scalp::STATUS_LABELS)
        check(desktop_app_scalp::scan_status_text(status), w.font());
    for (const char* line : {"🟢  Đã kết nối MT5 — symbol giao dịch: XAUUSD", "🔴  CHƯA kết nối được MT5",
                             "⚠️ Tệp nhóm lệnh bị hỏng", "✅ Đã đặt lệnh 🎯 TP1 📈 🥇 🔄 ⏹ 💬 🔗 ❌ 🛑 ⏸",
                             "[09:30:02] 🔎 Đang quét XAUUSD — Tín hiệu: 🟢 BUY, 🔴 SELL"})
        check(QString::fromUtf8(line), w.log_view->font());
    EXPECT_GT(texts, 40);
    EXPECT_EQ(out, QStringList());
}

TEST_F(EmbeddedFonts, AFontFileThatCannotBeReadIsPassedOver) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/fonts/DejaVuSansMono.ttf"), folder.filePath(QStringLiteral("b.ttf"))));
    for (const QByteArray& bytes : {QByteArray("not a font"), QByteArray("\0\1\0\0\0\x0c\0\x80", 8) + QByteArray(500, '\xff'),
                                    QByteArray()}) {
        QFile broken(folder.filePath(QStringLiteral("a%1.ttf").arg(bytes.size())));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write(bytes);
    }
    ::testing::internal::CaptureStderr();
    const QStringList families = embedded_fonts::register_faces(folder.path());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(families, QStringList{QStringLiteral("DejaVu Sans Mono")});
    EXPECT_NE(said.find("a10.ttf could not be read"), std::string::npos) << said;
    EXPECT_NE(said.find("a0.ttf could not be read"), std::string::npos) << said;
}

}  // namespace
}  // namespace solvane
