# Sourced by the Windows scripts: check_system_dlls FILE [NAME] makes sure that
# the Windows program FILE imports the system's own DLLs only, those that
# every Windows has; anything else would have to be shipped beside it. It
# ends the script through the caller's fail otherwise (naming the program
# NAME, or FILE), and leaves the DLLs it imports in system_dll_imports.
check_system_dlls() {
  local dll system_dlls='^(KERNEL32|ADVAPI32|SHELL32|USER32|msvcrt|ntdll)\.dll$'
  system_dll_imports=$(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p')
  [ -n "$system_dll_imports" ] || fail "no imports found in $1"
  for dll in $system_dll_imports; do
    [[ $dll =~ $system_dlls ]] || fail "${2:-$1} imports $dll, which is no system DLL"
  done
}
