# Sourced by scripts/test-windows and scripts/package-windows: what is built
# for Windows from Debian's source packages, fetched through an apt
# configuration of its own under the build tree (the machine's own sources,
# as deb-src lines; its apt setup is not touched). Needs $root, $out (the
# build tree), $jobs, $mingw and fail.
#
#   build_libarchive   libarchive with zlib (MinGW's), bzip2 and xz, static,
#                      under $out/libarchive (lib/, include/); built once
#   fetch_source P D   the source package P unpacked into D

apt_dir=$out/apt
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/etc/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/etc/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
)
private_apt_ready=false

private_apt() {
  $private_apt_ready && return 0
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/etc/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/etc/sources.list"
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt_dir/etc/sources.list"
  fi
  local file
  for file in /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" >"$apt_dir/etc/sources.list.d/$(basename "$file")"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$file" >"$apt_dir/etc/sources.list.d/$(basename "$file")"
  done
  apt-get "${apt_options[@]}" update -q >/dev/null
  private_apt_ready=true
}

# Fetches and unpacks a source package into $2, trying each version the
# sources offer, newest first (an index can name a version the pool has not
# got yet).
fetch_source() {
  local package=$1 into=$2 version
  private_apt
  mkdir -p "$out/sources"
  for version in $(apt-cache "${apt_options[@]}" showsrc "$package" |
                   sed -n 's/^Version: //p' | sort -u -r -V); do
    rm -rf "$out/sources/$package" && mkdir -p "$out/sources/$package"
    if (cd "$out/sources/$package" &&
        apt-get "${apt_options[@]}" source --download-only -q "$package=$version" >/dev/null 2>&1); then
      dpkg-source -x "$out/sources/$package"/*.dsc "$into" >/dev/null 2>&1
      return 0
    fi
  done
  fail "cannot fetch the source package $package"
}

# libarchive for brisko-diz.exe, with only what it reads: no crypto library
# (an encrypted member is never read), no XML (XAR), no iconv, no programs.
libarchive_prefix=$out/libarchive
build_libarchive() {
  [ -f "$libarchive_prefix/lib/libarchive.a" ] && return 0
  local build_dir=$out/libarchive-build prefix=$libarchive_prefix
  local toolchain=$root/cmake/mingw-w64-x86_64.cmake
  rm -rf "$build_dir" "$prefix" && mkdir -p "$build_dir" "$prefix/lib" "$prefix/include"

  fetch_source bzip2 "$build_dir/bzip2"
  (cd "$build_dir/bzip2" &&
    for part in blocksort huffman crctable randtable compress decompress bzlib; do
      $mingw-gcc-posix -O2 -c "$part.c" -o "$part.o" || exit 1
    done &&
    $mingw-ar rcs "$prefix/lib/libbz2.a" blocksort.o huffman.o crctable.o randtable.o \
      compress.o decompress.o bzlib.o &&
    cp bzlib.h "$prefix/include/") >/dev/null 2>&1 || fail "cross-building libbz2"

  fetch_source xz-utils "$build_dir/xz"
  (cmake -S "$build_dir/xz" -B "$build_dir/xz/b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF &&
    cmake --build "$build_dir/xz/b" -j "$jobs" --target liblzma &&
    cp "$build_dir/xz/b/liblzma.a" "$prefix/lib/" &&
    cp -r "$build_dir/xz/src/liblzma/api/lzma.h" "$build_dir/xz/src/liblzma/api/lzma" \
      "$prefix/include/") >/dev/null 2>&1 || fail "cross-building liblzma"

  fetch_source libarchive "$build_dir/libarchive"
  local off=()
  local feature
  for feature in OPENSSL CNG MBEDTLS NETTLE LIBB2 LZ4 LZO ZSTD LIBXML2 EXPAT PCREPOSIX PCRE2POSIX \
    LIBGCC ICONV ACL XATTR TAR CPIO CAT TEST WERROR; do
    off+=("-DENABLE_$feature=OFF")
  done
  (cmake -S "$build_dir/libarchive" -B "$build_dir/libarchive/b" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DBRISKO_MINGW_PREFIXES="$prefix" \
    -DPOSIX_REGEX_LIB=NONE "${off[@]}" -DENABLE_ZLIB=ON -DENABLE_BZip2=ON -DENABLE_LZMA=ON \
    -DZLIB_USE_STATIC_LIBS=ON -DBZIP2_INCLUDE_DIR="$prefix/include" \
    -DBZIP2_LIBRARIES="$prefix/lib/libbz2.a" -DLIBLZMA_INCLUDE_DIR="$prefix/include" \
    -DLIBLZMA_LIBRARY="$prefix/lib/liblzma.a" &&
    cmake --build "$build_dir/libarchive/b" -j "$jobs" --target archive_static &&
    cp "$build_dir/libarchive/b/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a.part" &&
    cp "$build_dir/libarchive/libarchive/archive.h" \
      "$build_dir/libarchive/libarchive/archive_entry.h" "$prefix/include/") >/dev/null 2>&1 ||
    fail "cross-building libarchive"
  # Last, so that a build broken off is made again next time.
  mv "$prefix/lib/libarchive.a.part" "$prefix/lib/libarchive.a"
  rm -rf "$build_dir"
}
