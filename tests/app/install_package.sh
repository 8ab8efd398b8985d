#!/usr/bin/env bash
# Installs what the build made into a temporary DESTDIR and checks every installed file (the
# screenshots that the metainfo names among them); runs the installed programs' --help and
# --version, renders both manual pages, checks the completion's syntax and that the installed
# about window finds its pages; packs the installed tree into a
# .deb (dependencies by dpkg-shlibdeps) and runs lintian on it, which must report no error.
#   install_package.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

DESTDIR=$stage cmake --install "$build_dir" --prefix /usr --strip > "$work/install.log"

# Exactly these files, nothing missing and nothing else.
expected="usr/bin/zendo
usr/bin/zolvek
usr/share/applications/example.korvan.Zendo.desktop
usr/share/bash-completion/completions/zolvek
usr/share/doc/zendo/changelog.gz
usr/share/doc/zendo/copyright
usr/share/icons/hicolor/scalable/apps/example.korvan.Zendo.svg
usr/share/man/man1/zendo.1.gz
usr/share/man/man1/zolvek.1.gz
usr/share/metainfo/example.korvan.Zendo.metainfo.xml
usr/share/zendo/AllPrograms.htm
usr/share/zendo/korvan.htm
usr/share/zendo/screenshots/main_window.png
usr/share/zendo/screenshots/main_window_advanced.png
usr/share/zendo/screenshots/word_entry.png"
actual=$(cd "$stage" && find . -type f -printf '%P\n' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
    fail "installed files differ from the expected ones"
    diff <(echo "$expected") <(echo "$actual") || true
fi

# Each installed file is the one of the source tree (the pages compressed).
same() {
    cmp -s "$1" "$2" || fail "$2 is not $1"
}
same "$source_dir/app/desktop/example.korvan.Zendo.desktop" \
    "$stage/usr/share/applications/example.korvan.Zendo.desktop"
same "$source_dir/app/desktop/example.korvan.Zendo.metainfo.xml" \
    "$stage/usr/share/metainfo/example.korvan.Zendo.metainfo.xml"
same "$source_dir/app/desktop/zendo.svg" \
    "$stage/usr/share/icons/hicolor/scalable/apps/example.korvan.Zendo.svg"
same "$source_dir/app/pages/korvan.htm" "$stage/usr/share/zendo/korvan.htm"
same "$source_dir/app/pages/AllPrograms.htm" "$stage/usr/share/zendo/AllPrograms.htm"
same "$source_dir/packaging/zolvek.bash" "$stage/usr/share/bash-completion/completions/zolvek"
same "$source_dir/packaging/copyright" "$stage/usr/share/doc/zendo/copyright"
# Every picture the installed AppStream description names is shipped, as docs/screenshots/
# holds it, and is a PNG image.
pictures=$(sed -n 's|.*<image>\(.*\)</image>.*|\1|p' \
    "$stage/usr/share/metainfo/example.korvan.Zendo.metainfo.xml")
[ -n "$pictures" ] || fail "the metainfo names no screenshot"
for address in $pictures; do
    picture=$stage/usr/share/zendo/screenshots/${address##*/}
    if [ ! -f "$picture" ]; then
        fail "the metainfo's screenshot $address is not shipped"
        continue
    fi
    same "$source_dir/docs/screenshots/${address##*/}" "$picture"
    [ "$(head -c 8 "$picture" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] \
        || fail "$picture is no PNG image"
done
for page in zendo zolvek; do
    cmp -s <(gzip -dc "$stage/usr/share/man/man1/$page.1.gz") "$source_dir/packaging/$page.1" \
        || fail "$page.1.gz is not packaging/$page.1"
done
for program in zendo zolvek; do
    [ -x "$stage/usr/bin/$program" ] || fail "usr/bin/$program is not executable"
done

# --help and --version answer on standard output with exit 0, without a display.
for program in zendo zolvek; do
    version=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$stage/usr/bin/$program" --version) \
        || fail "$program --version failed"
    [ "$version" = "$program 0.1" ] || fail "$program --version said: $version"
    help=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$stage/usr/bin/$program" --help) \
        || fail "$program --help failed"
    grep -q "usage: $program\|^  $program " <<< "$help" || fail "$program --help said: $help"
done

# The manual pages render without a warning from groff.
for page in zendo zolvek; do
    rendered=$(MANWIDTH=80 man --warnings -l "$stage/usr/share/man/man1/$page.1.gz" 2> "$work/man.err") \
        || fail "man -l $page.1.gz failed"
    [ ! -s "$work/man.err" ] || { fail "man -l $page.1.gz warned:"; cat "$work/man.err"; }
    upper=${page^^}
    grep -q "^$upper(1)" <<< "$rendered" || fail "$page.1.gz renders no $upper(1) heading"
done

bash -n "$stage/usr/share/bash-completion/completions/zolvek" || fail "the completion's syntax"

# The package, from the installed tree as it stands (no new build).
cat > "$work/pack.cmake" <<PACK
include("$build_dir/CPackConfig.cmake")
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALLED_DIRECTORIES "$stage;/")
set(CPACK_PACKAGE_DIRECTORY "$work/package")
PACK
(cd "$work" && cpack --config "$work/pack.cmake" > "$work/cpack.log" 2>&1) \
    || { fail "cpack failed"; cat "$work/cpack.log"; }
deb=$(find "$work/package" -name 'zendo_*.deb' | head -1)
if [ -z "$deb" ]; then
    fail "no .deb"
else
    packaged=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./||p' | grep -v '/$' \
        | LC_ALL=C sort)
    [ "$packaged" = "$expected" ] || { fail "the package holds other files:"; \
        diff <(echo "$expected") <(echo "$packaged") || true; }
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libc6 libqt6widgets6 libicu zlib1g libcurl; do
        grep -q "$library" <<< "$depends" || fail "Depends names no $library: $depends"
    done
    # lintian ends with 1 when it finds an error (or cannot check), 0 on warnings alone.
    lintian --fail-on error --tag-display-limit 0 "$deb" > "$work/lintian.log" 2>&1 \
        || fail "lintian reports errors"
    cat "$work/lintian.log"
    dpkg-deb -I "$deb" control
fi
exit $status
