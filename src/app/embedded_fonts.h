// The faces the window and the report pictures draw their texts with, built into the program (Qt
// resources taken from Debian's font packages at build time), so that the Vietnamese texts and the
// emoji look the same on every system: on Linux, under Wine and on a Windows that has other faces.
#pragma once

#include <QStringList>

namespace solvane::embedded_fonts {

// The sans face (every Vietnamese letter) and the fixed-pitch one; the emoji faces stand behind both
// for what they lack.
inline constexpr const char* SANS_FAMILY = "DejaVu Sans";
inline constexpr const char* MONO_FAMILY = "DejaVu Sans Mono";
inline constexpr const char* EMOJI_FAMILIES[] = {"Symbola", "Noto Sans Symbols2"};

// Registers the built-in faces with the application's font database and makes the sans face (the
// emoji faces behind it) the application's font. Needs the QGuiApplication; once per process, later
// calls do nothing. A face that cannot be read is left out with one message on standard error and
// never stops the program: its texts are then drawn with the system's faces. Returns the families
// that were registered.
QStringList use_everywhere();

// Registers every font file in `folder` with the application's font database and returns their
// families, each once, in file-name order; a file that is no font Qt can read is named on standard
// error and passed over.
QStringList register_faces(const QString& folder);

}  // namespace solvane::embedded_fonts
