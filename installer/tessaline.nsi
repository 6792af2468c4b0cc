; SPDX-License-Identifier: GPL-3.0-or-later
; The Windows installer: Tessaline's window and command line, for the current user or for
; every user of the machine, with a Start menu entry, "Open with" for .docx documents and an
; uninstaller that takes away exactly what it put there. makensis is given VERSION, PROGRAM_DIR
; (the build's program folder), SHIPPED_DIR (the two programs as they ship, without the build's
; debug information and symbols), SOURCE_DIR (the source tree, for LICENSE and THIRD-PARTY.md),
; LICENCE_PAGE (the text the licence page shows) and OUTFILE.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!define PRODUCT "Tessaline"
!define PUBLISHER "Marrowick"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define APPLICATION_KEY "Software\Classes\Applications\tessaline.exe"
!define PROGID "Marrowick.Tessaline.docx"
!define LIBREOFFICE_DOWNLOAD "https://www.libreoffice.org/download/"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUCT}"
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include x64.nsh

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"

!insertmacro MUI_PAGE_LICENSE "${LICENCE_PAGE}"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright (C) 2026 The Tessaline developers; licence GPL-3.0-or-later"

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
    ; MultiUser picks the mode's default folder; a folder given with /D= stays.
    StrCpy $0 $INSTDIR
    !insertmacro MULTIUSER_INIT
    ${If} $0 != ""
        StrCpy $INSTDIR $0
    ${EndIf}
FunctionEnd

Function un.onInit
    SetRegView 64
    !insertmacro MULTIUSER_UNINIT
FunctionEnd

; Conversions need LibreOffice; its installer records where it went, and the default folder
; covers an installation that did not.
Function FindLibreOffice
    ReadRegStr $0 HKLM "SOFTWARE\LibreOffice\UNO\InstallPath" ""
    ${If} $0 != ""
    ${AndIf} ${FileExists} "$0\soffice.exe"
        DetailPrint "LibreOffice found in $0"
        Return
    ${EndIf}
    ${If} ${FileExists} "$PROGRAMFILES64\LibreOffice\program\soffice.exe"
        DetailPrint "LibreOffice found in $PROGRAMFILES64\LibreOffice"
        Return
    ${EndIf}
    DetailPrint "LibreOffice was not found; get it from ${LIBREOFFICE_DOWNLOAD}"
    MessageBox MB_ICONINFORMATION|MB_OK "${PRODUCT} converts with LibreOffice, which is not installed on this computer.$\r$\n$\r$\nGet it from ${LIBREOFFICE_DOWNLOAD} and install it before converting." /SD IDOK
FunctionEnd

; Returns from the function when $0, a full path, is the folder given or lies in it.
!macro ReturnIfWithin FOLDER
    GetFullPathName $1 "${FOLDER}"
    StrLen $2 "$1\"
    StrCpy $3 "$0\" $2
    ${If} $3 == "$1\"
        Return
    ${EndIf}
!macroend

; A per-machine installation outside Program Files (C:\Tessaline, say) would keep the access
; list its folder inherits, which on a drive's root lets every user change what the "Open with"
; and uninstall entries of all users start. Such a folder, with whatever a user put in it
; before, gets Program Files' rules: owned by Administrators, changed by them and the system
; only, run by users. The groups go by their SIDs, which every language of Windows knows. A
; drive's root is never made over so.
Function RestrictToAdministrators
    ${If} $MultiUser.InstallMode != "AllUsers"
        Return
    ${EndIf}
    GetFullPathName $0 "$INSTDIR"
    !insertmacro ReturnIfWithin "$PROGRAMFILES64"
    !insertmacro ReturnIfWithin "$PROGRAMFILES32"
    StrLen $1 $0
    ${If} $1 <= 3
        StrCpy $1 "a drive's root"
    ${Else}
        DetailPrint "Keeping $0 to administrators"
        nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$0" /setowner *S-1-5-32-544 /T /Q'
        Pop $1
        ${If} $1 == 0
            nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$0" /reset /T /Q'
            Pop $1
        ${EndIf}
        ${If} $1 == 0
            nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$0" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX /Q'
            Pop $1
        ${EndIf}
        ${If} $1 == 0
            Return
        ${EndIf}
        StrCpy $1 "icacls: $1"
    ${EndIf}
    MessageBox MB_ICONSTOP "${PRODUCT} cannot be installed for all users in $0: the folder could not be kept to administrators ($1)." /SD IDOK
    RMDir "$0"
    Abort
FunctionEnd

Section "Install"
    SetOutPath "$INSTDIR"
    Call RestrictToAdministrators
    File "${SHIPPED_DIR}/tessaline.exe"
    File "${SHIPPED_DIR}/tessaline-convert.exe"
    File "${PROGRAM_DIR}/HAND-M.CUR"
    File "${PROGRAM_DIR}/drag.ico"
    File "${SOURCE_DIR}/LICENSE"
    File "${SOURCE_DIR}/THIRD-PARTY.md"
    SetOutPath "$INSTDIR\x"
    File "${PROGRAM_DIR}/x/o.cjs"
    SetOutPath "$INSTDIR\Samples"
    File "${PROGRAM_DIR}/Samples/Sample-Letter.docx"
    File "${PROGRAM_DIR}/Samples/Sample-Report.docx"
    File "${PROGRAM_DIR}/Samples/Sample-Multipage.docx"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\tessaline.exe"

    ; "Open with" for .docx documents, leaving the documents' own default program alone.
    WriteRegStr SHCTX "${APPLICATION_KEY}" "FriendlyAppName" "${PRODUCT}"
    WriteRegStr SHCTX "${APPLICATION_KEY}\SupportedTypes" ".docx" ""
    WriteRegStr SHCTX "${APPLICATION_KEY}\shell\open\command" "" '"$INSTDIR\tessaline.exe" "%1"'
    WriteRegStr SHCTX "Software\Classes\${PROGID}" "" "Word document (${PRODUCT})"
    WriteRegStr SHCTX "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\tessaline.exe" "%1"'
    WriteRegStr SHCTX "Software\Classes\.docx\OpenWithProgids" "${PROGID}" ""

    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tessaline.exe"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1

    Call FindLibreOffice
SectionEnd

; Only what the installer wrote: a folder that still holds something of the user's (a PDF
; converted beside a sample) stays with it.
Section "Uninstall"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegValue SHCTX "Software\Classes\.docx\OpenWithProgids" "${PROGID}"
    DeleteRegKey /ifempty SHCTX "Software\Classes\.docx\OpenWithProgids"
    DeleteRegKey /ifempty SHCTX "Software\Classes\.docx"
    DeleteRegKey SHCTX "Software\Classes\${PROGID}"
    ; Windows keeps its own values under the application's key too: only ours go.
    DeleteRegValue SHCTX "${APPLICATION_KEY}" "FriendlyAppName"
    DeleteRegValue SHCTX "${APPLICATION_KEY}\SupportedTypes" ".docx"
    DeleteRegKey /ifempty SHCTX "${APPLICATION_KEY}\SupportedTypes"
    DeleteRegValue SHCTX "${APPLICATION_KEY}\shell\open\command" ""
    DeleteRegKey /ifempty SHCTX "${APPLICATION_KEY}\shell\open\command"
    DeleteRegKey /ifempty SHCTX "${APPLICATION_KEY}\shell\open"
    DeleteRegKey /ifempty SHCTX "${APPLICATION_KEY}\shell"
    DeleteRegKey /ifempty SHCTX "${APPLICATION_KEY}"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"

    Delete "$INSTDIR\tessaline.exe"
    Delete "$INSTDIR\tessaline-convert.exe"
    Delete "$INSTDIR\HAND-M.CUR"
    Delete "$INSTDIR\drag.ico"
    Delete "$INSTDIR\LICENSE"
    Delete "$INSTDIR\THIRD-PARTY.md"
    Delete "$INSTDIR\x\o.cjs"
    RMDir "$INSTDIR\x"
    Delete "$INSTDIR\Samples\Sample-Letter.docx"
    Delete "$INSTDIR\Samples\Sample-Report.docx"
    Delete "$INSTDIR\Samples\Sample-Multipage.docx"
    RMDir "$INSTDIR\Samples"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
SectionEnd
