; The Windows installer, made by scripts/package-windows with Debian's makensis:
;   makensis -DVERSION=2.2.3 -DSTAGE=<the zip's folder> -DFILES=<files.nsh> -DSIZE_KB=<n> -DOUTFILE=<exe> installer.nsi
; FILES (written by scripts/package-windows) holds two macros, INSTALL_FILES and REMOVE_FILES: every file
; of STAGE, one line each, in a fixed order.
;
; It installs the window, the console programs, the Advisor's files, the README, the licences and the
; default weights into %ProgramFiles%\Solvane; a Start menu entry (and, when chosen on the components
; page or with /DESKTOP, a desktop shortcut) for every user that starts the window with --user-data: it
; works in the user's own data folder %LOCALAPPDATA%\Solvane, made on the first start. (A shortcut
; whose working folder is missing does not start at all, and that folder is missing for every user until
; their first start: the shortcut's working folder is the install folder, which the window, unable to
; write there, would also leave for the data folder.) An uninstaller is listed in Apps & features. The uninstaller removes the program and keeps the user's
; records unless asked (its components page, or /REMOVEDATA). /S installs and uninstalls silently.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
; No file times in the installer: the same files give the same bytes.
SetDateSave off
ManifestDPIAware true
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "${FILES}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Solvane"
!define SHORTCUT_TEXT "Solvane: spot gold scalping assistant for MetaTrader 5"

Name "Solvane ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Solvane"
BrandingText "Solvane ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Solvane"
VIAddVersionKey /LANG=1033 "CompanyName" "Solvane"
VIAddVersionKey /LANG=1033 "FileDescription" "Solvane ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Solvane"

!define MUI_ICON "${NSISDIR}\Contrib\Graphics\Icons\modern-install.ico"
!define MUI_UNICON "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Solvane (the window and the console programs)" SecProgram
  SectionIn RO
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  !insertmacro INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The Start menu entry: the window, working in the user's own data folder (the working folder of a
  ; shortcut is $OUTDIR, here the install folder).
  CreateShortCut "$SMPROGRAMS\Solvane.lnk" "$INSTDIR\solvane.exe" "--user-data" "$INSTDIR\solvane.exe" 0 \
    SW_SHOWNORMAL "" "${SHORTCUT_TEXT}"

  ; Apps & features.
  SetRegView 64
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Solvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Solvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\solvane.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  CreateShortCut "$DESKTOP\Solvane.lnk" "$INSTDIR\solvane.exe" "--user-data" "$INSTDIR\solvane.exe" 0 \
    SW_SHOWNORMAL "" "${SHORTCUT_TEXT}"
SectionEnd

Function .onInit
  SetRegView 64
  ; /DESKTOP: the desktop shortcut too (the components page's box, for a silent install).
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DESKTOP" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecDesktop}
  ${EndIf}
FunctionEnd

Section "un.Solvane (the program)" UnSecProgram
  SectionIn RO
  SetShellVarContext all
  SetRegView 64
  Delete "$SMPROGRAMS\Solvane.lnk"
  Delete "$DESKTOP\Solvane.lnk"
  !insertmacro REMOVE_FILES
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; The records, state files, settings and weights of the user who uninstalls: kept unless asked.
Section /o "un.My records and settings (%LOCALAPPDATA%\Solvane)" UnSecData
  SetShellVarContext current
  RMDir /r "$LOCALAPPDATA\Solvane"
SectionEnd

Function un.onInit
  SetRegView 64
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecData}
  ${EndIf}
FunctionEnd
