#include "app/embedded_fonts.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <cstdio>

namespace solvane::embedded_fonts {

QStringList register_faces(const QString& folder) {
    QStringList families;
    const QDir faces(folder);
    for (const QString& name : faces.entryList(QDir::Files, QDir::Name)) {
        const int id = QFontDatabase::addApplicationFont(faces.filePath(name));
        const QStringList found = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (found.isEmpty()) {
            std::fprintf(stderr, "solvane: the font %s could not be read; the system's fonts stand in for it\n",
                         QDir::toNativeSeparators(faces.filePath(name)).toUtf8().constData());
            continue;
        }
        for (const QString& family : found)
            if (!families.contains(family)) families.append(family);
    }
    return families;
}

QStringList use_everywhere() {
    static const QStringList registered = [] {
        // Every face the build put under :/fonts (see CMakeLists.txt).
        const QStringList families = register_faces(QStringLiteral(":/fonts"));
        if (families.isEmpty()) return families;

        // A character a face lacks (the emoji, mostly) is looked up in the emoji faces first, before
        // the system's own fallbacks, whatever style sheet names the face.
        QStringList emoji;
        for (const char* family : EMOJI_FAMILIES) emoji.append(QString::fromLatin1(family));
        for (const char* family : {SANS_FAMILY, MONO_FAMILY}) QFont::insertSubstitutions(QString::fromLatin1(family), emoji);

        QFont font = QGuiApplication::font();
        font.setFamilies(QStringList{QString::fromLatin1(SANS_FAMILY)} + emoji);
        QGuiApplication::setFont(font);
        return families;
    }();
    return registered;
}

}  // namespace solvane::embedded_fonts
