; The Windows installer: a per-user install (no administrator rights) into
; the user's local programs folder. scripts/lib/installer.sh builds it with
; makensis and these defines:
;   VERSION   the program's version, also in the file name
;   FILES     an include file listing the dist folder (install and uninstall)
;   OUT_FILE  the installer to write
; Command lines it honours:
;   (none)                         progress shown, the user closes it
;   /S                             NSIS's silent install
;   /passive [/relaunch -- ARGS]   what the agent's updater passes: progress
;                                  only, closes by itself, then (with
;                                  /relaunch) starts the agent with ARGS, the
;                                  arguments of the agent that ended
; A 64-bit installer for a 64-bit program (and Wine here runs no 32-bit code).
Target amd64-unicode
!include LogicLib.nsh
!include FileFunc.nsh
!include "${FILES}"

!define PRODUCT_NAME "Bramblefield Print"
!define EXE_NAME "bramblefield-print.exe"
; The value the program's start-at-log-on entry is written under (its
; product name, by the Win32 shell's autostart).
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\com.bramblefield.printagent"

Name "${PRODUCT_NAME}"
OutFile "${OUT_FILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
; An update goes where the program was installed before.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
ShowInstDetails nevershow
ShowUninstDetails nevershow

Var Relaunch
Var RelaunchArgs

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ${GetParameters} $0
  ; Read exactly as the updater writes it: one space between the parts.
  StrCpy $Relaunch 0
  StrCpy $1 $0 22
  ${If} $0 == "/passive"
    SetAutoClose true
  ${ElseIf} $0 == "/passive /relaunch --"
    SetAutoClose true
    StrCpy $Relaunch 1
  ${ElseIf} $1 == "/passive /relaunch -- "
    SetAutoClose true
    StrCpy $Relaunch 1
    ; Already one Windows command line, quoted by the updater: passed on as is.
    StrCpy $RelaunchArgs $0 "" 22
  ${EndIf}
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  ; The agent that started this update ends right after starting it: give it
  ; a moment to let go of its program file before that is replaced.
  ${If} ${FileExists} "$INSTDIR\${EXE_NAME}"
    StrCpy $2 0
    ${Do}
      ClearErrors
      FileOpen $3 "$INSTDIR\${EXE_NAME}" a
      ${IfNot} ${Errors}
        FileClose $3
        ${Break}
      ${EndIf}
      IntOp $2 $2 + 1
      ${If} $2 >= 100
        ${Break}
      ${EndIf}
      Sleep 100
    ${Loop}
  ${EndIf}
  !insertmacro BFP_INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\${EXE_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function .onInstSuccess
  ${If} $Relaunch == 1
    Exec '"$INSTDIR\${EXE_NAME}" $RelaunchArgs'
  ${EndIf}
FunctionEnd

; Removes what the installer wrote and the start-at-log-on entry; the user's
; configuration (config.json) and the stored credential stay, so a reinstall
; finds the pairing again.
Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT_NAME}"
  !insertmacro BFP_UNINSTALL_FILES
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files of anyone else's in the folder stay.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
