; The quelt-host installer: copies quelt-host.exe and quelt-register.exe,
; registers the host with every browser through the installed
; quelt-register.exe (the same code path as registering by hand), and lists
; itself among the installed programs. Its uninstaller undoes each of these.
;
; For the current user by default, without administrator rights:
; %LOCALAPPDATA%\Programs\quelt, the HKCU keys. With /ALLUSERS: Program Files,
; the HKLM keys (for machines whose policy ignores per-user hosts); that mode
; needs an elevated prompt. /S installs and uninstalls silently.
;
; Built by make_installer.sh, which defines:
;   VERSION        the product version, X.Y.Z
;   VERSION4       the same as X.Y.Z.0, for the file's version resource
;   OUTFILE        the installer to write
;   STAGE          the directory holding quelt-host.exe and quelt-register.exe
;   REGISTER_ARGS  what quelt-register install registers: every browser, for
;                  the ids (--browser all --origin ... --firefox-id ...)
;   SIZE_KB        the installed size, for the programs list
;   SIGN           optional: a command that signs the file %1 in place; the
;                  uninstaller and the installer go through it as written
;
; A browser keeps quelt-host.exe running for as long as the extension's port
; is open, and Windows neither writes nor deletes a running program; it only
; renames it. So a program that cannot be removed is renamed aside, to
; <name>.old-<n> in the same folder, and the new one is written under the
; real name: every later launch starts the new file at once, and the running
; one keeps its port. What was set aside is removed as soon as it can be: by
; the next install or uninstall, and otherwise, for the current user, by a
; RunOnce command at the next logon (a per-user install may not use the
; reboot-time list), for all users from the reboot-time list.

Unicode true
; The programs are x64 only; a 64-bit installer also sees the registry and
; Program Files as they do, with no 32-bit redirection.
Target amd64-unicode
SetCompressor /SOLID lzma
!ifdef SIGN
  !uninstfinalize '${SIGN} "%1"'
  !finalize '${SIGN} "%1"'
!endif
; No file times in the installer: the same inputs give the same bytes.
SetDateSave off
RequestExecutionLevel user
ManifestSupportedOS all

!include LogicLib.nsh
!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\quelt-host"
!define RUN_ONCE_KEY "Software\Microsoft\Windows\CurrentVersion\RunOnce"
!define CLEANUP_VALUE "quelt-host cleanup"
!define PRODUCT "quelt native-messaging host"
; ERROR_ELEVATION_REQUIRED, the exit status of an all-users run without rights.
!define NEEDS_ELEVATION 740
; ERROR_SUCCESS_REBOOT_REQUIRED: removed, but files remain until the next
; logon (current user) or restart (all users).
!define FINISHES_LATER 3010

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey "ProductName" "quelt"
VIAddVersionKey "CompanyName" "quelt"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" ""

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; "--scope system" for all users, nothing for the current user.
Var Scope
; What was set aside and is still in use: each path in double quotes after a
; space, as the cleanup command lists them. Empty when nothing is left.
Var Leftovers
; The uninstaller's log file, $TEMP\quelt-host-uninstall.log.
Var Log

; Stops with `message` and the exit status `status`; a silent run only exits.
!macro Fail message status
  MessageBox MB_OK|MB_ICONSTOP "${message}" /SD IDOK
  SetErrorLevel ${status}
  Quit
!macroend

; All users only from an elevated process: without rights every write to
; Program Files and HKLM would fail.
!macro RequireAdmin
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    !insertmacro Fail "Installing or removing quelt for all users needs administrator rights: run it from an elevated prompt." ${NEEDS_ELEVATION}
  ${EndIf}
!macroend

; The functions below serve both the installer and the uninstaller, which
; NSIS builds separately: each is defined twice, the second time with "un.".
!macro LeftoverFunctions un
; Removes the file at the top of the stack, or, when it cannot go yet,
; adds it to $Leftovers; for all users it then goes at the next restart.
Function ${un}RemoveOrKeep
  Exch $R0
  ClearErrors
  ${If} $Scope == ""
    Delete $R0
  ${Else}
    Delete /REBOOTOK $R0
  ${EndIf}
  ${If} ${FileExists} $R0
    StrCpy $Leftovers '$Leftovers "$R0"'
  ${EndIf}
  Pop $R0
FunctionEnd

; Removes what an earlier install or uninstall set aside in the folder at the
; top of the stack, as far as nothing runs it any more.
Function ${un}Sweep
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  ${ForEach} $R3 0 1 + 1
    ${If} $R3 == 0
      FindFirst $R1 $R2 "$R0\quelt-host.exe.old-*"
    ${Else}
      FindFirst $R1 $R2 "$R0\quelt-register.exe.old-*"
    ${EndIf}
    ${DoWhile} $R2 != ""
      Push "$R0\$R2"
      Call ${un}RemoveOrKeep
      FindNext $R1 $R2
    ${Loop}
    FindClose $R1
  ${Next}
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; Removes $INSTDIR\<the name at the top of the stack>. A program a browser
; runs cannot be removed, but it can be renamed: it goes aside as
; <name>.old-<n>, so that the name is free for a new program at once.
; Sets the error flag when even that fails.
Function ${un}SetAside
  Exch $R0
  Push $R1
  ClearErrors
  ${If} ${FileExists} "$INSTDIR\$R0"
    Delete "$INSTDIR\$R0"
    ClearErrors
    ${If} ${FileExists} "$INSTDIR\$R0"
      StrCpy $R1 1
      ${DoWhile} ${FileExists} "$INSTDIR\$R0.old-$R1"
        IntOp $R1 $R1 + 1
      ${Loop}
      Rename "$INSTDIR\$R0" "$INSTDIR\$R0.old-$R1"
      ${IfNot} ${Errors}
        DetailPrint "$R0 is in use (a browser runs it): renamed to $R0.old-$R1, which goes once it has ended"
        Push "$INSTDIR\$R0.old-$R1"
        Call ${un}RemoveOrKeep
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $R1
  Pop $R0
FunctionEnd

; For the current user: the RunOnce command that removes $Leftovers at the
; next logon, and then the folders given at the top of the stack (each in
; double quotes after a space; empty while quelt stays installed), or no
; command when nothing is left. cmd.exe reads %NAME% as a variable even in
; quotes, so a path with a percent sign waits for the next install instead.
; All users need nothing here: RemoveOrKeep used the reboot-time list.
; Leaves on the stack when the leftovers go: "logon", "restart", "install"
; or "" when there are none.
Function ${un}ScheduleCleanup
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  ${If} $Leftovers == ""
    ${If} $Scope == ""
      DeleteRegValue HKCU "${RUN_ONCE_KEY}" "${CLEANUP_VALUE}"
    ${EndIf}
    StrCpy $R4 ""
  ${ElseIf} $Scope != ""
    StrCpy $R4 "restart"
  ${Else}
    DeleteRegValue HKCU "${RUN_ONCE_KEY}" "${CLEANUP_VALUE}"
    StrCpy $R1 "$Leftovers$R0"
    StrCpy $R4 "logon"
    StrLen $R2 $R1
    ${DoWhile} $R2 > 0
      IntOp $R2 $R2 - 1
      StrCpy $R3 $R1 1 $R2
      ${If} $R3 == "%"
        StrCpy $R4 "install"
      ${EndIf}
    ${Loop}
    ${If} $R4 == "logon"
      ${If} $R0 == ""
        WriteRegStr HKCU "${RUN_ONCE_KEY}" "${CLEANUP_VALUE}" '"$SYSDIR\cmd.exe" /d /v:off /s /c "del /f /q$Leftovers"'
      ${Else}
        WriteRegStr HKCU "${RUN_ONCE_KEY}" "${CLEANUP_VALUE}" '"$SYSDIR\cmd.exe" /d /v:off /s /c "del /f /q$Leftovers & rd$R0"'
      ${EndIf}
    ${EndIf}
  ${EndIf}
  StrCpy $R0 $R4
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd
!macroend
!insertmacro LeftoverFunctions ""
!insertmacro LeftoverFunctions "un."

; When what $Leftovers lists goes, in words, from what ScheduleCleanup left.
!macro WhenItGoes when words
  ${If} ${when} == "restart"
    StrCpy ${words} "when Windows next restarts"
  ${ElseIf} ${when} == "logon"
    StrCpy ${words} "at your next logon, or when quelt is next installed or removed"
  ${Else}
    StrCpy ${words} "when quelt is next installed or removed (this folder's name holds a percent sign, which a logon command cannot take)"
  ${EndIf}
!macroend

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ALLUSERS" $1
  ${IfNot} ${Errors}
    !insertmacro RequireAdmin
    SetShellVarContext all
    StrCpy $Scope "--scope system"
    ${If} $INSTDIR == ""
      StrCpy $INSTDIR "$PROGRAMFILES64\quelt"
    ${EndIf}
  ${Else}
    SetShellVarContext current
    StrCpy $Scope ""
    ${If} $INSTDIR == ""
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\quelt"
    ${EndIf}
  ${EndIf}
FunctionEnd

; What is left once quelt-register has removed its registration (with the
; keys and folders it made for it): the programs, or what a browser still
; runs set aside; the folders when empty (files someone else put there stay).
!macro RemoveTheRest un
  Push "$INSTDIR"
  Call ${un}Sweep
  Push "quelt-host.exe"
  Call ${un}SetAside
  Push "quelt-register.exe"
  Call ${un}SetAside
  Delete "$INSTDIR\uninstall.exe"
  ; A folder that is this process's current one cannot go.
  SetOutPath "$TEMP"
  RMDir "$INSTDIR"
  ${If} $Scope == ""
    ; The per-user programs folder, when this install was its last user.
    RMDir "$LOCALAPPDATA\Programs"
    Push ' "$INSTDIR" "$LOCALAPPDATA\Programs"'
  ${Else}
    ${If} $Leftovers != ""
      RMDir /REBOOTOK "$INSTDIR"
    ${EndIf}
    Push ""
  ${EndIf}
  Call ${un}ScheduleCleanup
!macroend

Section "quelt-host"
  ; A program that cannot be written must stop the install, never be
  ; skipped: the user would be told of an upgrade that did not happen.
  AllowSkipFiles off
  ; An earlier install in this mode, of any version, is removed by its own
  ; uninstaller first: it takes away exactly the registrations it made (which
  ; may name other ids than this one's), so one entry is left, this one's.
  ; In place (_?=), so that it finishes before this install goes on.
  ReadRegStr $0 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    DetailPrint "Removing the installed version from $0"
    ExecWait '"$0\uninstall.exe" /S _?=$0'
    ; Run in place, it cannot remove itself.
    Delete "$0\uninstall.exe"
    RMDir "$0"
    ${If} $0 != $INSTDIR
      Push $0
      Call Sweep
    ${EndIf}
  ${EndIf}

  ; What an earlier version left running goes now if it can; what runs now
  ; is renamed aside, so that the new programs take the names.
  Push "$INSTDIR"
  Call Sweep
  Push "quelt-host.exe"
  Call SetAside
  Push "quelt-register.exe"
  Call SetAside
  ${If} ${FileExists} "$INSTDIR\quelt-host.exe"
  ${OrIf} ${FileExists} "$INSTDIR\quelt-register.exe"
    !insertmacro Fail "$INSTDIR\quelt-host.exe or quelt-register.exe could neither be replaced nor renamed; nothing was installed. Close the browsers and run the installer again." 1
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${STAGE}\quelt-host.exe"
  File "${STAGE}\quelt-register.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  DetailPrint "Registering the host with the browsers"
  nsExec::ExecToLog '"$INSTDIR\quelt-register.exe" install $Scope ${REGISTER_ARGS}'
  Pop $0
  ${If} $0 != 0
    ; Undo what got done, so that no browser names a host that is not there.
    nsExec::ExecToLog '"$INSTDIR\quelt-register.exe" uninstall $Scope'
    Pop $1
    !insertmacro RemoveTheRest ""
    Pop $1
    !insertmacro Fail "quelt-register.exe could not register the host with the browsers (exit status $0); nothing was installed." 1
  ${EndIf}

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "quelt"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}

  ; The new programs are in place whatever still runs; the old copies go later.
  Push ""
  Call ScheduleCleanup
  Pop $0
  ${If} $0 != ""
    !insertmacro WhenItGoes $0 $1
    DetailPrint "Still in use, and removed $1:$Leftovers"
  ${EndIf}
SectionEnd

; The mode this copy was installed in: all users when the machine's entry
; names this directory, else the current user.
Function un.onInit
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $0 == $INSTDIR
    !insertmacro RequireAdmin
    SetShellVarContext all
    StrCpy $Scope "--scope system"
  ${Else}
    SetShellVarContext current
    StrCpy $Scope ""
  ${EndIf}
FunctionEnd

; A line in the details and in the log.
!macro Tell text
  DetailPrint "${text}"
  FileWrite $Log "${text}$\r$\n"
!macroend

Section "Uninstall"
  ; What this run removed and what it left, for a silent run too.
  FileOpen $Log "$TEMP\quelt-host-uninstall.log" w
  !insertmacro Tell "Removing ${PRODUCT} ${VERSION} from $INSTDIR"
  DetailPrint "Unregistering the host from the browsers"
  nsExec::ExecToLog '"$INSTDIR\quelt-register.exe" uninstall $Scope'
  Pop $0
  ${If} $0 != 0
    ; Keep the programs and the entry, so that removing can be tried again.
    !insertmacro Tell "quelt-register.exe could not unregister the host from every browser (exit status $0); nothing else was removed."
    FileClose $Log
    !insertmacro Fail "quelt-register.exe could not unregister the host from every browser (exit status $0); nothing else was removed." 1
  ${EndIf}
  !insertmacro Tell "Unregistered the host from the browsers"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ; The list itself when this was its only entry, as on a fresh profile.
  DeleteRegKey /ifempty SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall"
  !insertmacro RemoveTheRest "un."
  Pop $0
  ${If} $0 == ""
    !insertmacro Tell "Removed every file of quelt"
  ${Else}
    ; Never a clean removal that did not happen: the exit status says
    ; "finishes later" and the details say what stays until when.
    !insertmacro WhenItGoes $0 $1
    !insertmacro Tell "In use by a browser, so still there:$Leftovers"
    !insertmacro Tell "They are removed $1."
    MessageBox MB_OK|MB_ICONINFORMATION "quelt was removed, but a browser still runs it. What it runs stays until it can go, $1:$Leftovers" /SD IDOK
    SetErrorLevel ${FINISHES_LATER}
  ${EndIf}
  FileClose $Log
SectionEnd
