; The Windows installer: a per-user install (no administrator rights) into
; the user's local programs folder. scripts/lib/installer.sh builds it with
; makensis and these defines:
;   VERSION            the program's version, also in the file name
;   FILES              an include file listing the dist folder (install and
;                      uninstall)
;   OUT_FILE           the installer to write
;   APP_USER_MODEL_ID  the program's AppUserModelID, for the Start-menu
;                      shortcut (agent-core/build_settings.h)
; Command lines it honours:
;   (none)                         progress shown, the user closes it
;   /S                             NSIS's silent install
;   /passive [/relaunch -- ARGS]   what the agent's updater passes: progress
;                                  only, closes by itself, then (with
;                                  /relaunch) starts the agent with ARGS, the
;                                  arguments of the agent that ended
; Outside /passive, the installer and the uninstaller first ask a running
; agent to quit; one that does not is reported in a box, or, when silent, by
; exit code 2 with nothing changed (the uninstaller's own exit code only when
; started with _?=; else the copy of itself that does the work has it).
; A 64-bit installer for a 64-bit program (and Wine here runs no 32-bit code).
Target amd64-unicode
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh
!include Win\COM.nsh
!include Win\Propkey.nsh
!include "${FILES}"
!ifndef APP_USER_MODEL_ID
  !error "APP_USER_MODEL_ID is not defined (scripts/lib/installer.sh passes it)"
!endif

!define PRODUCT_NAME "Bramblefield Print"
!define EXE_NAME "bramblefield-print.exe"
; The value the program's start-at-log-on entry is written under (its
; product name, by the Win32 shell's autostart).
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\com.bramblefield.printagent"
; Where Task Manager and Settings record that the Run entry was switched off,
; under the same value name.
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; The agent's tray window: a hidden top-level window of this class
; (app/shell/win32/win32_tray.cpp), one per user session. A WM_CLOSE sent to
; it quits the agent.
!define TRAY_WINDOW_CLASS "BramblefieldPrintTray"
; How long a running agent is given to end once asked to quit: its quit
; removes the tray icon and ends the process, waiting for nothing.
!define AGENT_QUIT_WAIT_MS 10000
!define SYNCHRONIZE 0x00100000
!define WAIT_OBJECT_0 0

Name "${PRODUCT_NAME}"
OutFile "${OUT_FILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
; An update goes where the program was installed before.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
ShowInstDetails nevershow
ShowUninstDetails nevershow

Var Passive
Var Relaunch
Var RelaunchArgs

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ${GetParameters} $0
  ; Read exactly as the updater writes it: one space between the parts.
  StrCpy $Passive 0
  StrCpy $Relaunch 0
  StrCpy $1 $0 22
  ${If} $0 == "/passive"
    SetAutoClose true
    StrCpy $Passive 1
  ${ElseIf} $0 == "/passive /relaunch --"
    SetAutoClose true
    StrCpy $Passive 1
    StrCpy $Relaunch 1
  ${ElseIf} $1 == "/passive /relaunch -- "
    SetAutoClose true
    StrCpy $Passive 1
    StrCpy $Relaunch 1
    ; Already one Windows command line, quoted by the updater: passed on as is.
    StrCpy $RelaunchArgs $0 "" 22
  ${EndIf}
FunctionEnd

; Asks this user's running agent, if any, to quit, and waits a bounded time
; for its process to end: Windows neither replaces nor deletes the files of a
; running program. When it does not end, the user may quit it and retry; a
; silent run gives up at once. Pushes 1 when no agent runs any more, else 0.
!macro BFP_CLOSE_RUNNING_AGENT un
Function ${un}CloseRunningAgent
  ${Do}
    FindWindow $0 "${TRAY_WINDOW_CLASS}"
    ${If} $0 = 0
      Push 1
      Return
    ${EndIf}
    DetailPrint "Closing the running ${PRODUCT_NAME}..."
    StrCpy $1 0
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1) i'
    ; Opened before the request, so the wait is for that process even if it
    ; ends at once.
    System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i r1) p .r2'
    StrCpy $3 -1
    ${If} $2 P<> 0
      System::Call 'user32::PostMessageW(p r0, i ${WM_CLOSE}, p 0, p 0) i'
      System::Call 'kernel32::WaitForSingleObject(p r2, i ${AGENT_QUIT_WAIT_MS}) i .r3'
      System::Call 'kernel32::CloseHandle(p r2) i'
    ${EndIf}
    ; One agent per user: the single-instance lock went with it.
    ${If} $3 = ${WAIT_OBJECT_0}
      Push 1
      Return
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PRODUCT_NAME} is running and did not quit when asked.$\r$\n$\r$\nQuit it from its icon in the notification area (right-click, Quit), then choose Retry." \
      /SD IDCANCEL IDRETRY retry
    Push 0
    Return
    retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro BFP_CLOSE_RUNNING_AGENT ""
!insertmacro BFP_CLOSE_RUNNING_AGENT "un."

; Gives the Start-menu shortcut the program's AppUserModelID, so the taskbar
; groups the running program with the shortcut it was started from. A
; shortcut without it still starts the program: failures are only noted.
Function SetShortcutAppId
  Exch $4 ; the shortcut's path
  StrCpy $9 "cannot create a shell link"
  !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r0 ""
  ${If} $0 P<> 0
    StrCpy $9 "cannot load the shortcut"
    ${IUnknown::QueryInterface} $0 '("${IID_IPersistFile}",.r1)'
    ${If} $1 P<> 0
      ${IPersistFile::Load} $1 '("$4",${STGM_READWRITE}).r5'
      ${If} $5 = 0
        StrCpy $9 "cannot set its AppUserModelID"
        ${IUnknown::QueryInterface} $0 '("${IID_IPropertyStore}",.r2)'
        ${If} $2 P<> 0
          System::Call 'shlwapi::SHStrDupW(w "${APP_USER_MODEL_ID}", *p .r6) i .r5'
          ${If} $5 = 0
            System::Call '*${SYSSTRUCT_PROPERTYKEY}(${PKEY_AppUserModel_ID}) p .r7'
            System::Call '*${SYSSTRUCT_PROPVARIANT}(${VT_LPWSTR},,p r6) p .r8'
            ${IPropertyStore::SetValue} $2 '($7,$8).r5'
            ${If} $5 = 0
              ${IPropertyStore::Commit} $2 '().r5'
            ${EndIf}
            ; Frees the string too.
            !insertmacro PropVariantClear $8
            System::Free $8
            System::Free $7
            ${If} $5 = 0
              ${IPersistFile::Save} $1 '("$4",1).r5'
              ${If} $5 = 0
                StrCpy $9 ""
              ${Else}
                StrCpy $9 "cannot save the shortcut"
              ${EndIf}
            ${EndIf}
          ${EndIf}
          ${IUnknown::Release} $2 ""
        ${EndIf}
      ${EndIf}
      ${IUnknown::Release} $1 ""
    ${EndIf}
    ${IUnknown::Release} $0 ""
  ${EndIf}
  ${If} $9 != ""
    DetailPrint "Start-menu shortcut: $9"
  ${EndIf}
  Pop $4
FunctionEnd

Section
  ; The updater's agent has ended by itself; any other running agent is
  ; asked to quit before its files are replaced.
  ${If} $Passive == 0
    Call CloseRunningAgent
    Pop $0
    ${If} $0 != 1
      SetErrorLevel 2
      Abort "${PRODUCT_NAME} is still running: nothing was installed."
    ${EndIf}
  ${EndIf}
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
  Push "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  Call SetShortcutAppId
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

; Ends the running agent, then removes what the installer wrote and the
; start-at-log-on entry with its StartupApproved mark; the user's
; configuration (config.json) and the stored credential stay, so a reinstall
; finds the pairing again.
Section "Uninstall"
  Call un.CloseRunningAgent
  Pop $0
  ${If} $0 != 1
    SetErrorLevel 2
    Abort "${PRODUCT_NAME} is still running: nothing was removed."
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT_NAME}"
  DeleteRegValue HKCU "${APPROVED_KEY}" "${PRODUCT_NAME}"
  !insertmacro BFP_UNINSTALL_FILES
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files of anyone else's in the folder stay.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
