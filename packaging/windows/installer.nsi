; The installer of Korvanta Signer for Windows: per user, without
; administrator rights. cmake/KorvantaWindowsInstaller.cmake runs makensis on
; it with these defined:
;   VERSION  the program's version (1.4.1)
;   PROGRAM  the program, without its debug information
;   BINDIR   the build's bin folder: libcurl's DLL, the resources and
;            locale\<lang>\LC_MESSAGES\korvanta-signer.mo
;   OUTFILE  the installer to write
;   LOCALE_LIST  a file of the uninstaller's lines that remove the catalogs
; The maker's qmod.dll is never part of it: the maker's own package puts it
; beside the program, and the uninstaller leaves it there.

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define NAME "Korvanta Signer"
!define EXE "korvanta-signer.exe"
!define SCHEME "korvanta-signer"
!define CLASSES_KEY "Software\Classes\${SCHEME}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${NAME}"

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "CompanyName" "Korvanta Document Services"
VIAddVersionKey "LegalCopyright" "Korvanta Document Services"
VIAddVersionKey "FileDescription" "${NAME} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ; The Start menu of this user only.
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=${EXE}" "${PROGRAM}"
  File "${BINDIR}\libcurl-4.dll"
  File "${BINDIR}\Copyright.txt"
  File "${BINDIR}\logo.png"
  SetOutPath "$INSTDIR\locale"
  File /r "${BINDIR}\locale\*.mo"
  SetOutPath "$INSTDIR"

  ; The URL protocol, for this user: Windows merges the user's classes into
  ; HKEY_CLASSES_ROOT. The link reaches the program as one argument.
  WriteRegStr HKCU "${CLASSES_KEY}" "" "URL:${NAME}"
  WriteRegStr HKCU "${CLASSES_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${CLASSES_KEY}\DefaultIcon" "" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${CLASSES_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'

  CreateShortCut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${EXE}"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Korvanta Document Services"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Everything the installer made, and nothing else: the folder itself goes
; only when it is empty (the maker's qmod.dll, put there by the maker's
; package, stays). The settings and logs the program wrote for the user
; (HKCU\Software\Korvanta Signer, %APPDATA%\Korvanta Signer) are the user's.
Section "Uninstall"
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\libcurl-4.dll"
  Delete "$INSTDIR\Copyright.txt"
  Delete "$INSTDIR\logo.png"
  !include "${LOCALE_LIST}"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  DeleteRegKey HKCU "${CLASSES_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
