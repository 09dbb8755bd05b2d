# Sourced by script/test and script/run: which Windows builds this machine
# can run under Wine, and which of them were asked for.
#
# The 32-bit build is the one that ships; the 64-bit build is the same
# sources, run under Wine's 64-bit loader. Some kernels run no 32-bit program
# at all (32-bit emulation off, some virtual machines and sandboxes, WSL 1),
# and there Wine's 32-bit loader fails with "Exec format error".
#
# DULMEX_WINDOWS chooses: win32 (the 32-bit build only, failing where it
# cannot run), win64 (the 64-bit build only, as on a machine without 32-bit
# programs), or unset (both where the machine runs both).
#
# choose_windows_builds: sets
#   windows_run   the builds whose programs run here, of win32 win64
#   windows_image "win32" where the 32-bit build is only read (its image
#                 checks) because it cannot or need not run; else empty
#   windows_why   why only one build runs ("this machine runs no 32-bit
#                 programs (Exec format error)"); empty when both run
# and returns 1, with the reason on standard error, where nothing asked for
# can run.

# The reason a loader does not start here, empty when it does: Wine's own
# loader, an i386 or x86_64 program, asked only for its version.
wine_loader_fails() {
  local loader=$1 out
  if [ ! -x "$loader" ]; then
    echo "$loader is not installed"
    return
  fi
  out=$("$loader" --version 2>&1) && return
  out=${out##*: }
  echo "${out:-$loader does not start}"
}

choose_windows_builds() {
  local no32 no64
  no32=$(wine_loader_fails /usr/lib/wine/wine)
  no64=$(wine_loader_fails /usr/lib/wine/wine64)
  windows_run= windows_image= windows_why=
  case "${DULMEX_WINDOWS:-}" in
  win32)
    if [ -n "$no32" ]; then
      echo "DULMEX_WINDOWS=win32, but this machine runs no 32-bit programs ($no32)" >&2
      return 1
    fi
    windows_run=win32
    windows_why="DULMEX_WINDOWS=win32"
    ;;
  win64 | "")
    if [ -n "$no64" ]; then
      echo "Wine's 64-bit loader does not run here ($no64)" >&2
      return 1
    fi
    if [ "${DULMEX_WINDOWS:-}" = win64 ]; then
      windows_run=win64 windows_image=win32
      windows_why="DULMEX_WINDOWS=win64"
    elif [ -n "$no32" ]; then
      windows_run=win64 windows_image=win32
      windows_why="this machine runs no 32-bit programs ($no32)"
    else
      windows_run="win32 win64"
    fi
    ;;
  *)
    echo "DULMEX_WINDOWS is win32, win64 or unset, not '$DULMEX_WINDOWS'" >&2
    return 1
    ;;
  esac
}
