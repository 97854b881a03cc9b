; The installer as quelt-host 0.1.0 shipped it, kept to test upgrades from
; it: its uninstaller leaves a host that a browser runs where it is, so the
; next installer must move it aside itself.
;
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
;   REGISTER_ARGS  the ids for quelt-register install: --origin ... --firefox-id ...
;   SIZE_KB        the installed size, for the programs list

Unicode true
; The programs are x64 only; a 64-bit installer also sees the registry and
; Program Files as they do, with no 32-bit redirection.
Target amd64-unicode
SetCompressor /SOLID lzma
; No file times in the installer: the same inputs give the same bytes.
SetDateSave off
RequestExecutionLevel user
ManifestSupportedOS all

!include LogicLib.nsh
!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\quelt-host"
!define PRODUCT "quelt native-messaging host"
; ERROR_ELEVATION_REQUIRED, the exit status of an all-users run without rights.
!define NEEDS_ELEVATION 740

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

!macro RemoveEmptyKey key
  DeleteRegKey /ifempty SHCTX "${key}"
!macroend

; What is left once quelt-register has removed its registration: the keys
; above each browser's host key when nothing else is in them (/ifempty:
; neither subkeys nor values), innermost first, as on a machine where the
; browser never ran; the programs; the folders when empty (files someone
; else put there stay).
!macro RemoveTheRest
  !insertmacro RemoveEmptyKey "Software\Google\Chrome\NativeMessagingHosts"
  !insertmacro RemoveEmptyKey "Software\Google\Chrome"
  !insertmacro RemoveEmptyKey "Software\Google"
  !insertmacro RemoveEmptyKey "Software\Chromium\NativeMessagingHosts"
  !insertmacro RemoveEmptyKey "Software\Chromium"
  !insertmacro RemoveEmptyKey "Software\Microsoft\Edge\NativeMessagingHosts"
  !insertmacro RemoveEmptyKey "Software\Microsoft\Edge"
  !insertmacro RemoveEmptyKey "Software\BraveSoftware\Brave-Browser\NativeMessagingHosts"
  !insertmacro RemoveEmptyKey "Software\BraveSoftware\Brave-Browser"
  !insertmacro RemoveEmptyKey "Software\BraveSoftware"
  !insertmacro RemoveEmptyKey "Software\Vivaldi\NativeMessagingHosts"
  !insertmacro RemoveEmptyKey "Software\Vivaldi"
  !insertmacro RemoveEmptyKey "Software\Mozilla\NativeMessagingHosts"
  !insertmacro RemoveEmptyKey "Software\Mozilla"
  Delete "$INSTDIR\quelt-host.exe"
  Delete "$INSTDIR\quelt-register.exe"
  Delete "$INSTDIR\uninstall.exe"
  ; A folder that is this process's current one cannot go.
  SetOutPath "$TEMP"
  RMDir "$INSTDIR"
  ${If} $Scope == ""
    ; The per-user programs folder, when this install was its last user.
    RMDir "$LOCALAPPDATA\Programs"
  ${EndIf}
!macroend

Section "quelt-host"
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
    !insertmacro RemoveTheRest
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

Section "Uninstall"
  DetailPrint "Unregistering the host from the browsers"
  nsExec::ExecToLog '"$INSTDIR\quelt-register.exe" uninstall $Scope'
  Pop $0
  ${If} $0 != 0
    ; Keep the programs and the entry, so that removing can be tried again.
    !insertmacro Fail "quelt-register.exe could not unregister the host from every browser (exit status $0); nothing else was removed." 1
  ${EndIf}
  !insertmacro RemoveTheRest
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ; The list itself when this was its only entry, as on a fresh profile.
  DeleteRegKey /ifempty SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall"
SectionEnd
