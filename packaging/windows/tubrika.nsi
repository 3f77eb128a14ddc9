; The Windows installer of Tubrika (scripts/package-windows.sh makes it):
;   makensis -DVERSION=<x.y.z> -DSTAGE=<installed tree> -DFILES=<files.nsh> -DUNFILES=<unfiles.nsh>
;            -DOUTFILE=<TubrikaSetup-x.y.z.exe> tubrika.nsi
;
; Installed for the user who runs it, in the user's own program folder (%LOCALAPPDATA%\Programs\Tubrika),
; without administrator rights: the program upgrades itself from the software library by replacing
; its own file, which a folder of Program Files would not allow. The uninstaller removes what was
; installed, and the program files an upgrade put in their place, and leaves the per-user folder
; (configuration, log, print journal) alone.

; The programs are 64-bit, and so is the installer (it also runs where no 32-bit Windows layer is).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"

!define APP "Tubrika"
!define APP_CN "Tubrika 纸管内标签"
!define VENDOR "Zemrath特种纤维有限公司"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tubrika"

Name "${APP_CN}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tubrika"
InstallDirRegKey HKCU "Software\${APP}" "InstallDir"
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${APP}"
VIAddVersionKey /LANG=2052 "CompanyName" "${VENDOR}"
VIAddVersionKey /LANG=2052 "FileDescription" "${APP_CN} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "© ${VENDOR}"

!define MUI_ICON "${STAGE}/bin/tubrika.ico"
!define MUI_UNICON "${STAGE}/bin/tubrika.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\Tubrika.exe"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Section "Tubrika"
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${APP}"
  CreateShortcut "$SMPROGRAMS\${APP}\${APP_CN}.lnk" "$INSTDIR\Tubrika.exe" "" "$INSTDIR\tubrika.ico"
  CreateShortcut "$SMPROGRAMS\${APP}\卸载 ${APP}.lnk" "$INSTDIR\Uninstall.exe"

  WriteRegStr HKCU "Software\${APP}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_CN}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${VENDOR}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tubrika.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  !include "${UNFILES}"
  ; Left by an upgrade that was cut off while it replaced the program file.
  Delete "$INSTDIR\Tubrika.exe.new-*"
  Delete "$INSTDIR\Uninstall.exe"
  ; Only folders that are empty now: nothing the user put there is removed.
  RMDir "$INSTDIR\platforms"
  RMDir "$INSTDIR\styles"
  RMDir "$INSTDIR\imageformats"
  RMDir "$INSTDIR\doc"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${APP}\${APP_CN}.lnk"
  Delete "$SMPROGRAMS\${APP}\卸载 ${APP}.lnk"
  RMDir "$SMPROGRAMS\${APP}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\${APP}"
SectionEnd
