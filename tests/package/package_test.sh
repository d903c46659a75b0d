#!/usr/bin/env bash
# The Debian package `make package` builds, made by CPack from this build's console (nothing is
# built again): unpacked, its files lie where the console finds them, its control file names the
# libraries, fonts and sound server the console needs, its menu entry is valid and points at the
# shipped icon, and lintian finds no error in it.
#   package_test.sh <cpack> <build folder> <source folder>
set -euo pipefail
cpack=$1 build=$2 source=$3
work=$(mktemp -d /tmp/orvanta-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "package_test: $*" >&2
  failures=$((failures + 1))
}

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "package_test: cpack failed" >&2
  exit 1
fi
debs=("$work"/out/orvanta_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package_test: no single package in ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
root="$work/root"
dpkg-deb -x "$deb" "$root"

# The program's folder: the executable with the shipped configs/ and assets/ beside it, and the
# command on the path a relative link to it.
program="$root/usr/lib/orvanta"
[ -x "$program/orvanta" ] || fail "no executable usr/lib/orvanta/orvanta"
[ "$(readlink "$root/usr/bin/orvanta")" = "../lib/orvanta/orvanta" ] || fail "usr/bin/orvanta is not a link to ../lib/orvanta/orvanta"
file -L "$program/orvanta" | grep -q ', stripped' || fail "the executable is not stripped: $(file -L "$program/orvanta")"
for f in "$source"/configs/*.json "$source"/assets/app_icon/*; do
  rel=${f#"$source"/}
  cmp -s "$f" "$program/$rel" || fail "$rel is not shipped as it stands in the repository"
done
[ "$(find "$program/configs" -type f | wc -l)" -eq "$(find "$source/configs" -maxdepth 1 -name '*.json' -type f | wc -l)" ] ||
  fail "configs/ holds other files than the shipped documents"

# The control file: the libraries' packages from dpkg-shlibdeps, the fonts and the sound server.
depends=$(dpkg-deb -f "$deb" Depends)
for need in "libc6 (" "libstdc++6 (" "libglfw3 (" "libpulse0 (" "libcurl4 (" "libfreetype6 (" "libharfbuzz0b (" \
            "librsvg2-2 (" "libgl1" "fonts-noto-core" "fonts-noto-cjk" "fonts-noto-color-emoji" "pulseaudio | pipewire-pulse"; do
  case ", $depends" in *", $need"*) ;; *) fail "Depends lacks $need: $depends" ;; esac
done
[ "$(dpkg-deb -f "$deb" Package)" = orvanta ] || fail "the package is not named orvanta"
version=$(sed -n 's/.*kAppVersion = "\([0-9.]*\)".*/\1/p' "$source/src/billing/update_check.hpp")
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not the console's $version"

# The menu entry: valid, in Chinese too, a presentation tool's, starting the command on the path
# with the icon the package ships in the hicolor theme.
entry="$root/usr/share/applications/orvanta.desktop"
if [ -f "$entry" ]; then
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses the menu entry"
  value() { sed -n "s/^$1=//p" "$entry"; }
  [ -n "$(value 'Name\[zh_CN\]')" ] || fail "the menu entry has no Chinese name"
  [ -n "$(value 'Comment\[zh_CN\]')" ] || fail "the menu entry has no Chinese comment"
  case ";$(value Categories)" in *";Presentation;"*) ;; *) fail "the menu entry is not in the Presentation category" ;; esac
  [ "$(value Exec)" = orvanta ] || fail "the menu entry does not start orvanta"
  icon=$(value Icon)
  [ -f "$root/usr/share/icons/hicolor/256x256/apps/$icon.png" ] || fail "no 256x256 icon $icon.png in the hicolor theme"
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon.svg in the hicolor theme"
  cmp -s "$source/assets/app_icon/translation.png" "$root/usr/share/icons/hicolor/256x256/apps/$icon.png" ||
    fail "the menu's icon is not the console's own"
else
  fail "no menu entry usr/share/applications/orvanta.desktop"
fi

# lintian: no error (warnings and notes are printed for the reader).
if ! lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1; then
  fail "lintian finds errors"
fi
grep -v '^running with root privileges' "$work/lintian.log" || true

if [ "$failures" -ne 0 ]; then
  echo "package_test: $failures failure(s)" >&2
  exit 1
fi
echo "package_test: $(basename "$deb") passes"
