#!/usr/bin/env bash
# End-to-end checks of brisko.exe under Wine that run more than a Windows
# program: Linux's archivers pack the archives, the Linux build describes
# them too, Wine's own cmd shows short names, and ps finds what is left.
# CTest runs each check as a test of the Windows build (wine_checks.cmake):
#
#   wine_checks.sh real-archives   brisko.exe over real ZIP, 7Z, ARJ, LZH and
#                                  CAB archives: the descript.ion and stamps
#                                  of the Linux build, with -p too
#   wine_checks.sh long-names      lines that a DOS program wrote name a long
#                                  file by its short name; code page 437 and
#                                  UTF-8 spellings of names
#   wine_checks.sh non-ansi-names  names outside the ANSI code page reach
#                                  unzip.exe and 7z.exe by their short names
#   wine_checks.sh diz-rows        the rows of brisko-diz.exe in the Windows
#                                  brisko.ini over real archives, alone
#   wine_checks.sh hang            an archiver that hangs ends at the time
#                                  limit and at Ctrl-C, with what it started
#
# The environment names the scratch directory (WINE_CHECKS_DIR, made afresh)
# and the programs: BRISKO_EXE with the brisko.ini beside it, ARGS_ECHO_EXE,
# UNZIP_EXE and SEVEN_ZIP_EXE (cross-built), LINUX_BRISKO (the Linux build's
# brisko), DIZ_EXE (brisko-diz.exe, where built) and MAKE_RAR_EXE (the
# RAR generator of the tests). WINEPREFIX is the caller's, with its
# wineserver up.
set -euo pipefail

check=${1:?which check}
scratch=${WINE_CHECKS_DIR:?scratch directory}

say() { echo "wine_checks $check: $*" >&2; }
fail() {
  say "FAILED: $*"
  exit 1
}

rm -rf "$scratch" && mkdir -p "$scratch"
export WINEDEBUG=-all

make_diz() { printf '%s\r\n' "$@" >"$scratch/make/file_id.diz"; }
# A Windows path of a file of this system, through Wine's drive Z:.
windows_path() { echo "Z:${1//\//\\}"; }

# An installation of brisko.exe in bin/ with the Windows brisko.ini and
# unzip.exe beside it; 7z.exe, which that brisko.ini names, found on PATH
# in tools/ (as the console program of a 7-Zip install is); a bare name not
# on PATH is looked for beside brisko.exe last.
install_brisko() {
  mkdir -p "$scratch/bin" "$scratch/tools"
  cp "$BRISKO_EXE" "$(dirname "$BRISKO_EXE")/brisko.ini" "$scratch/bin/"
  if [ -n "${DIZ_EXE:-}" ]; then cp "$DIZ_EXE" "$scratch/bin/brisko-diz.exe"; fi
  cp "$UNZIP_EXE" "$scratch/bin/unzip.exe"
  cp "$SEVEN_ZIP_EXE" "$scratch/tools/7z.exe"
  tools_path=$(windows_path "$scratch/tools")
}

real_archives() {
  install_brisko
  mkdir -p "$scratch/corpus" "$scratch/make"
  (
    cd "$scratch/make"
    export TZ=UTC
    make_diz "Tile puzzle v2.1 - slide the tiles" "  into order, 40 levels" "" "Shareware, 1995"
    touch -d "1995-06-14 10:20:30" file_id.diz
    zip -q -X "$scratch/corpus/TILES21.ZIP" file_id.diz
    make_diz "Mandelbrot explorer" "with colour cycling"
    touch -d "1996-01-02 03:04:06" file_id.diz
    7zz a -bso0 -bsp0 "$scratch/corpus/FRACTAL.7Z" file_id.diz >/dev/null
    make_diz "Game with brackets in its name" $'\xCD\xCD\xCD box line \xCD\xCD\xCD'
    touch -d "1997-07-07 07:07:08" file_id.diz
    zip -q -X "$scratch/corpus/Game [1995].zip" file_id.diz
    make_diz "A long name with blanks"
    touch -d "1998-08-08 08:08:08" file_id.diz
    7zz a -bso0 -bsp0 "$scratch/corpus/Long name.7z" file_id.diz >/dev/null
    make_diz "ARJ archive of a disk magazine" "issue 12"
    touch -d "1994-04-04 04:04:04" file_id.diz
    arj a -2d -y "$scratch/corpus/MAG12.ARJ" file_id.diz >/dev/null
    make_diz "LZH archive of a MOD player"
    touch -d "1993-03-03 03:03:04" file_id.diz
    jlha aq "$scratch/corpus/MODPLAY.LZH" file_id.diz >/dev/null
    make_diz "CAB archive of fonts"
    touch -d "2002-02-02 02:02:02" file_id.diz
    gcab -c "$scratch/corpus/FONTS.CAB" file_id.diz >/dev/null
    printf 'readme\r\n' >README.TXT
    zip -q -X "$scratch/corpus/NODIZ.ZIP" README.TXT
  )
  printf 'OLD.TXT An old line that stays\r\n' >"$scratch/corpus/descript.ion"
  printf 'old\n' >"$scratch/corpus/OLD.TXT"
  touch -d "2001-01-01 00:00:00" "$scratch/corpus"/*

  cp -a "$scratch/corpus" "$scratch/linux"
  cp -a "$scratch/corpus" "$scratch/windows"
  cp -a "$scratch/corpus" "$scratch/windows-p"

  (cd "$scratch/linux" && TZ=UTC "$LINUX_BRISKO" -t </dev/null >"$scratch/linux.out" 2>"$scratch/linux.err") ||
    fail "the Linux build's run: $(cat "$scratch/linux.out" "$scratch/linux.err")"
  (cd "$scratch/windows" && TZ=UTC WINEPATH="$tools_path" \
    timeout 120 wine "$scratch/bin/brisko.exe" -t </dev/null >"$scratch/windows.out" 2>"$scratch/windows.err") ||
    fail "the Windows build's run: $(cat "$scratch/windows.out" "$scratch/windows.err")"

  cmp "$scratch/linux/descript.ion" "$scratch/windows/descript.ion" ||
    fail "descript.ion differs: see $scratch/linux/descript.ion and $scratch/windows/descript.ion"
  # -p: four archivers at once, each in a work directory of its own, write the
  # same file.
  (cd "$scratch/windows-p" && TZ=UTC WINEPATH="$tools_path" BRISKO_PARALLEL=4 \
    timeout 120 wine "$scratch/bin/brisko.exe" -tp </dev/null >"$scratch/windows-p.out" 2>"$scratch/windows-p.err") ||
    fail "the Windows build's run with -p: $(cat "$scratch/windows-p.out" "$scratch/windows-p.err")"
  cmp "$scratch/linux/descript.ion" "$scratch/windows-p/descript.ion" ||
    fail "descript.ion differs with -p: see $scratch/windows-p/descript.ion"
  local left archive
  for left in "$scratch/windows-p/.\$qwirp\$."*; do
    [ ! -e "$left" ] || fail "the run with -p left the work directory $left behind"
  done
  for archive in TILES21.ZIP FRACTAL.7Z "Game [1995].zip" "Long name.7z" NODIZ.ZIP MAG12.ARJ \
    MODPLAY.LZH FONTS.CAB; do
    [ "$(stat -c %Y "$scratch/linux/$archive")" = "$(stat -c %Y "$scratch/windows/$archive")" ] ||
      fail "the stamp of $archive differs"
    [ "$(stat -c %Y "$scratch/linux/$archive")" = "$(stat -c %Y "$scratch/windows-p/$archive")" ] ||
      fail "the stamp of $archive differs with -p"
  done
  # Both builds could agree on nothing at all: the file must hold every line.
  expect_line() {
    grep -qF -- "$1" "$scratch/windows/descript.ion" || fail "descript.ion lacks: $1"
  }
  expect_line "TILES21.ZIP Tile puzzle v2.1"
  expect_line "FRACTAL.7Z Mandelbrot explorer"
  expect_line "\"Game [1995].zip\" Game with brackets"
  expect_line '"Long name.7z" A long name with blanks'
  expect_line "NODIZ.ZIP "$'\xC4\xCD'"No File_id.diz found"
  expect_line "OLD.TXT An old line that stays"
  expect_line "MAG12.ARJ ARJ archive of a disk magazine"
  expect_line "MODPLAY.LZH LZH archive of a MOD player"
  expect_line "FONTS.CAB CAB archive of fonts"
  [ "$(stat -c %Y "$scratch/windows/TILES21.ZIP")" = "$(TZ=UTC date -d '1995-06-14 10:20:30' +%s)" ] ||
    fail "TILES21.ZIP did not take the stamp of its file_id.diz"
  for left in "$scratch/windows/.\$qwirp\$."*; do
    [ ! -e "$left" ] || fail "the work directory $left was left behind"
  done

  say "passed: descript.ion and stamps are the Linux build's"
}

# Names: a line that a DOS program wrote names a long file by its short
# name and belongs to that file; a code page 437 descript.ion spells a name
# in code page 437 where every character of it is there, a UTF-8 one (-u)
# in UTF-8.
long_names() {
  install_brisko
  mkdir -p "$scratch/corpus" "$scratch/make"
  (
    cd "$scratch/make"
    make_diz "For you, new"
    zip -q -X "$scratch/corpus/Neu für dich.zip" file_id.diz
  )
  printf 'zip' >"$scratch/corpus/A long name.zip"
  printf 'zip' >"$scratch/corpus/Grüße.zip"
  # Wine makes short names of its own for the names of a Unix directory; dir /x
  # shows them.
  local short_name
  short_name=$(cd "$scratch/corpus" && wine cmd /c dir /x </dev/null 2>/dev/null | tr -d '\r' |
    sed -n 's/^.* \([^ ]*~[^ ]*\) A long name\.zip$/\1/p')
  [ -n "$short_name" ] || fail "Wine shows no short name for A long name.zip"
  printf '%s From a DOS tool\r\nGr\x81\xE1e.zip German \x81\r\n' "$short_name" \
    >"$scratch/corpus/descript.ion"
  cp -a "$scratch/corpus" "$scratch/cp437"
  cp -a "$scratch/corpus" "$scratch/utf8"
  (cd "$scratch/cp437" && WINEPATH="$tools_path" timeout 120 wine "$scratch/bin/brisko.exe" \
    </dev/null >"$scratch/cp437.out" 2>"$scratch/cp437.err") ||
    fail "the run over long names: $(cat "$scratch/cp437.out" "$scratch/cp437.err")"
  (cd "$scratch/utf8" && WINEPATH="$tools_path" timeout 120 wine "$scratch/bin/brisko.exe" -u \
    </dev/null >"$scratch/utf8.out" 2>"$scratch/utf8.err") ||
    fail "the run over long names with -u: $(cat "$scratch/utf8.out" "$scratch/utf8.err")"
  expect_lines() {
    local file=$1
    shift
    [ "$(grep -c '' "$file")" = "$#" ] || fail "$file does not hold $# lines"
    local line
    for line in "$@"; do
      grep -qaF -- "$line" "$file" || fail "$file lacks: $line"
    done
  }
  expect_lines "$scratch/cp437/descript.ion" $'"A long name.zip" From a DOS tool\r' \
    $'Gr\x81\xE1e.zip German \x81\r' $'"Neu f\x81r dich.zip" For you, new'
  expect_lines "$scratch/utf8/descript.ion" $'\xEF\xBB\xBF"A long name.zip" From a DOS tool\r' \
    $'Grüße.zip German ü\r' $'"Neu für dich.zip" For you, new'

  say "passed: short names and the names of both forms of descript.ion"
}

# Names outside the ANSI code page: unzip.exe, no Unicode program, reads its
# command line through that code page, where "Москва Тетрис.zip" would become
# "?????? ??????.zip"; brisko gives it a name that survives the code page
# (Wine's short name) and each archive its line. 7z.exe, a Unicode program,
# is given such a name the same way.
non_ansi_names() {
  install_brisko
  printf 'unzip.exe ZIP -oCjqq -P x\r\n7z.exe 7Z e -ssc- -bso0\r\n' >"$scratch/bin/brisko.ini"
  mkdir -p "$scratch/dir" "$scratch/make"
  (
    cd "$scratch/make"
    make_diz "Tetris in Moscow"
    zip -q -X "$scratch/dir/Москва Тетрис.zip" file_id.diz
    make_diz "A snowman game"
    zip -q -X "$scratch/dir/Snow ☃.zip" file_id.diz
    make_diz "Snow in 7-Zip"
    7zz a -bso0 -bsp0 "$scratch/dir/Снег.7z" file_id.diz >/dev/null
    make_diz "Plain name"
    zip -q -X "$scratch/dir/PLAIN.ZIP" file_id.diz
  )
  (cd "$scratch/dir" && WINEPATH="$tools_path" timeout 120 wine "$scratch/bin/brisko.exe" -u \
    </dev/null >"$scratch/run.out" 2>"$scratch/run.err") ||
    fail "the run over names outside the ANSI code page: $(cat "$scratch/run.out" "$scratch/run.err")"
  local line
  for line in '"Москва Тетрис.zip" Tetris in Moscow' '"Snow ☃.zip" A snowman game' \
    'Снег.7z Snow in 7-Zip' 'PLAIN.ZIP Plain name'; do
    grep -qaF -- "$line" "$scratch/dir/descript.ion" ||
      fail "descript.ion lacks: $line ($(cat "$scratch/dir/descript.ion" "$scratch/run.err"))"
  done
  ! grep -qa "No File_id.diz found" "$scratch/dir/descript.ion" ||
    fail "an archive got the placeholder: $(cat "$scratch/dir/descript.ion" "$scratch/run.err")"
  ! grep -qa "cannot find" "$scratch/run.err" || fail "unzip.exe was given a name it could not open: $(cat "$scratch/run.err")"

  say "passed: names outside the ANSI code page reach unzip.exe and 7z.exe"
}

# The rows of brisko-diz.exe in the Windows brisko.ini, with no other
# archiver installed: it reads every format of its rows itself (RAR from the
# generator of the tests, the rest made by Linux's tools), the member in
# either case, with its time; unzip.exe and 7z.exe are left out of the table
# with a line each.
diz_rows() {
  install_brisko
  rm -f "$scratch/bin/unzip.exe" "$scratch/tools/7z.exe"
  mkdir -p "$scratch/dir" "$scratch/make"
  local stamp="1996-05-04 03:02:00"
  (
    cd "$scratch/make"
    export TZ=UTC
    add() { # NAME TEXT MEMBER: the member of that name, with the stamp
      make_diz "$2"
      [ "$3" = file_id.diz ] || mv file_id.diz "$3"
      touch -d "$stamp" "$3"
    }
    add ZIP "Zipped by zip" FILE_ID.DIZ && zip -q -X "$scratch/dir/ZIPPED.ZIP" FILE_ID.DIZ && rm FILE_ID.DIZ
    add 7Z "Packed by 7-Zip" file_id.diz && 7zz a -bso0 -bsp0 "$scratch/dir/SEVEN.7Z" file_id.diz >/dev/null && rm file_id.diz
    add TGZ "A gzipped tar" FILE_ID.DIZ && tar czf "$scratch/dir/GZIPPED.TGZ" FILE_ID.DIZ && rm FILE_ID.DIZ
    add TGZ "A tar through bzip2" file_id.diz && tar cjf "$scratch/dir/BZIPPED.TGZ" file_id.diz && rm file_id.diz
    add TGZ "A tar through xz" FILE_ID.DIZ && tar cJf "$scratch/dir/XZIPPED.TGZ" FILE_ID.DIZ && rm FILE_ID.DIZ
    add LZH "An LHA archive" FILE_ID.DIZ && jlha aq "$scratch/dir/LHARC.LZH" FILE_ID.DIZ >/dev/null && rm FILE_ID.DIZ
    add LHA "The same by its other name" file_id.diz && jlha aq "$scratch/dir/OTHER.LHA" file_id.diz >/dev/null && rm file_id.diz
    add CAB "A cabinet" FILE_ID.DIZ && gcab -c "$scratch/dir/CABINET.CAB" FILE_ID.DIZ >/dev/null && rm FILE_ID.DIZ
    add 7Z "Outside the ANSI code page" file_id.diz && 7zz a -bso0 -bsp0 "$scratch/dir/Снег.7z" file_id.diz >/dev/null && rm file_id.diz
    add ARJ "An ARJ archive from DOS" FILE_ID.DIZ && arj a -2d -y "$scratch/dir/DOSARJ.ARJ" FILE_ID.DIZ >/dev/null && rm FILE_ID.DIZ
    add ARC "An ARC archive" FILE_ID.DIZ && arc a "$scratch/dir/OLDARC.ARC" FILE_ID.DIZ >/dev/null && rm FILE_ID.DIZ
    printf 'readme\r\n' >README.TXT && zip -q -X "$scratch/dir/NODIZ.ZIP" README.TXT
  )
  (cd "$scratch/make" &&
    wine "$MAKE_RAR_EXE" 4 "$(windows_path "$scratch/dir/RAR4.RAR")" "FILE_ID.DIZ=RAR 4 from the generator" &&
    wine "$MAKE_RAR_EXE" 5 "$(windows_path "$scratch/dir/RAR5.RAR")" "file_id.diz=RAR 5 from the generator") \
    </dev/null >/dev/null 2>&1 || fail "make_rar.exe"
  touch -d "2001-01-01 00:00:00" "$scratch/dir"/*
  (cd "$scratch/dir" && TZ=UTC timeout 120 wine "$scratch/bin/brisko.exe" -t \
    </dev/null >"$scratch/run.out" 2>"$scratch/run.err") ||
    fail "the run with brisko-diz.exe alone: $(cat "$scratch/run.out" "$scratch/run.err")"
  local line
  for line in "ZIPPED.ZIP Zipped by zip" "SEVEN.7Z Packed by 7-Zip" "GZIPPED.TGZ A gzipped tar" \
    "BZIPPED.TGZ A tar through bzip2" "XZIPPED.TGZ A tar through xz" "LHARC.LZH An LHA archive" \
    "OTHER.LHA The same by its other name" "CABINET.CAB A cabinet" \
    "RAR4.RAR RAR 4 from the generator" "RAR5.RAR RAR 5 from the generator" \
    "DOSARJ.ARJ An ARJ archive from DOS" "OLDARC.ARC An ARC archive" \
    "NODIZ.ZIP "$'\xC4\xCD'"No File_id.diz found"; do
    grep -qaF -- "$line" "$scratch/dir/descript.ion" ||
      fail "descript.ion lacks: $line ($(cat "$scratch/dir/descript.ion" "$scratch/run.err"))"
  done
  # Spelt in UTF-8 in a code page 437 file, as names outside code page 437 are.
  grep -qaF -- '"Снег.7z" Outside the ANSI code page' "$scratch/dir/descript.ion" ||
    grep -qaF -- 'Снег.7z Outside the ANSI code page' "$scratch/dir/descript.ion" ||
    fail "descript.ion lacks the line of Снег.7z: $(cat "$scratch/dir/descript.ion" "$scratch/run.err")"
  local archive expected
  expected=$(TZ=UTC date -d "$stamp" +%s)
  for archive in ZIPPED.ZIP SEVEN.7Z GZIPPED.TGZ LHARC.LZH CABINET.CAB DOSARJ.ARJ OLDARC.ARC; do
    [ "$(stat -c %Y "$scratch/dir/$archive")" = "$expected" ] ||
      fail "$archive did not take the time of its member: $(stat -c %y "$scratch/dir/$archive")"
  done
  grep -qF 'left out line 1 "unzip.exe ZIP' "$scratch/run.err" ||
    fail "unzip.exe, not installed, was not named as left out: $(cat "$scratch/run.err")"
  for left in "$scratch/dir/.\$qwirp\$."*; do
    [ ! -e "$left" ] || fail "the work directory $left was left behind"
  done

  # With unzip.exe installed, the row behind brisko-diz.exe reads what it
  # leaves: a shrunk member (PKZIP 1.x), from the generator of the tests.
  install_brisko
  mkdir -p "$scratch/chain"
  make_diz "Shrunk by PKZIP 1.10"
  (cd "$scratch/make" &&
    wine "$MAKE_ZIP_EXE" shrink "$(windows_path "$scratch/chain/SHRUNK.ZIP")" FILE_ID.DIZ \
      "$(windows_path "$scratch/make/file_id.diz")") </dev/null >/dev/null 2>&1 || fail "make_zip.exe"
  (cd "$scratch/chain" && wine "$scratch/bin/brisko-diz.exe" "..\\SHRUNK.ZIP" file_id.diz \
    </dev/null >/dev/null 2>&1) && fail "brisko-diz.exe read a shrunk member itself: the chain is not tried"
  rm -f "$scratch/chain/file_id.diz"
  (cd "$scratch/chain" && WINEPATH="$tools_path" timeout 120 wine "$scratch/bin/brisko.exe" \
    </dev/null >"$scratch/chain.out" 2>"$scratch/chain.err") ||
    fail "the run of the chain: $(cat "$scratch/chain.out" "$scratch/chain.err")"
  grep -qaF "SHRUNK.ZIP Shrunk by PKZIP 1.10" "$scratch/chain/descript.ion" ||
    fail "unzip.exe behind brisko-diz.exe did not read the shrunk member: $(cat "$scratch/chain/descript.ion" "$scratch/chain.err")"

  say "passed: brisko-diz.exe reads ZIP, 7Z, TGZ, LZH, LHA, CAB and RAR alone, unzip.exe what it leaves"
}

# An archiver that hangs: the time limit, and Ctrl-C during the run.
# args_echo.exe (a test program of the Windows build) plays the archiver: it
# notes its arguments, starts a child that sleeps, and sleeps itself.
hang() {
  local hang=$scratch
  mkdir -p "$hang/bin" "$hang/dir"
  cp "$BRISKO_EXE" "$ARGS_ECHO_EXE" "$hang/bin/"
  printf 'args_echo ZIP e\r\n' >"$hang/bin/brisko.ini"
  printf 'not really a zip' >"$hang/dir/GAME.ZIP"
  export ARGS_ECHO_WAIT=1
  export ARGS_ECHO_LOG
  ARGS_ECHO_LOG=$(windows_path "$hang/args.log")
  export ARGS_ECHO_LEAVE
  ARGS_ECHO_LEAVE=$(windows_path "$hang/left.pid")
  # The archiver and its child must be gone once brisko is: none of them may
  # still run under this Wine.
  archivers_left() {
    local running # listed first, so that the grep below is not among them
    running=$(ps -eo args)
    grep -qiF -e "$hang/bin/args_echo.exe" -e "$(windows_path "$hang/bin")\\args_echo.exe" <<<"$running"
  }

  local status=0
  (cd "$hang/dir" && BRISKO_ARCHIVER_TIMEOUT=1 timeout 60 wine "$hang/bin/brisko.exe" </dev/null \
    >"$hang/timeout.out" 2>"$hang/timeout.err") || status=$?
  [ "$status" = 0 ] || fail "the run with a hanging archiver ended with $status: $(cat "$hang/timeout.err")"
  grep -qF "GAME.ZIP: left undescribed, tried again next run: the archiver still ran after 1 second" \
    "$hang/timeout.err" || fail "the time limit was not reported: $(cat "$hang/timeout.err")"
  grep -qF "[e]" "$hang/args.log" || fail "the archiver did not run"
  [ ! -e "$hang/dir/descript.ion" ] || ! grep -q GAME.ZIP "$hang/dir/descript.ion" ||
    fail "an archive whose archiver ran out of time got a description"
  sleep 1
  archivers_left && fail "the archiver or its child outlived the time limit"

  rm -f "$hang/args.log"
  (cd "$hang/dir" && exec timeout 60 wine "$hang/bin/brisko.exe" </dev/null \
    >"$hang/stop.out" 2>"$hang/stop.err") &
  local run=$!
  for _ in $(seq 100); do [ -s "$hang/args.log" ] && break; sleep 0.1; done
  [ -s "$hang/args.log" ] || fail "the archiver of the Ctrl-C run never started"
  # Wine turns SIGINT into the console's Ctrl-C for the process it reaches.
  pkill -INT -P "$run" || kill -INT "$run"
  status=0
  wait "$run" || status=$?
  [ "$status" = 130 ] || fail "Ctrl-C during an archiver run ended brisko with $status, not 130"
  sleep 1
  archivers_left && fail "the archiver or its child outlived Ctrl-C"
  local left
  for left in "$hang/dir/.\$qwirp\$."*; do
    [ ! -e "$left" ] || fail "Ctrl-C left the work directory $left behind"
  done
  [ ! -e "$hang/dir/descript.ion" ] || ! grep -q GAME.ZIP "$hang/dir/descript.ion" ||
    fail "Ctrl-C left a description"

  say "passed: the time limit and Ctrl-C end the archiver and what it started"
}

case $check in
real-archives) real_archives ;;
long-names) long_names ;;
non-ansi-names) non_ansi_names ;;
diz-rows) diz_rows ;;
hang) hang ;;
*) fail "no such check" ;;
esac
