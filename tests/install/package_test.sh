#!/usr/bin/env bash
# The Debian package: cpack -G DEB in the build folder, its contents and
# computed dependencies, both programs run from the unpacked package, the
# manual pages through groff's warnings and at 80 columns, lintian (when
# installed), and tavro --autostart on|off.
#
# Usage: package_test.sh BUILD-DIR CPACK VERSION SOURCE-DIR
set -euo pipefail
build=$1 cpack=$2 version=$3 source=$4

for tool in dpkg-deb dpkg-shlibdeps groff file desktop-file-validate; do
  command -v "$tool" >/dev/null || { echo "package_test: $tool is missing"; exit 77; }
done

fail() { echo "package_test: $*" >&2; exit 1; }

work=$(mktemp -d /tmp/tavro-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The package, written outside the build folder.
(cd "$build" && "$cpack" -G DEB -B "$work/pkg" >"$work/cpack.out") || { cat "$work/cpack.out"; fail "cpack failed"; }
debs=("$work"/pkg/*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "no single .deb in ${debs[*]}"
deb=${debs[0]}
[ "$(basename "$deb")" = "tavro_${version}_$(dpkg --print-architecture).deb" ] || fail "named $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = tavro ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
# Computed from the binaries: the libraries they link, with versions.
for lib in libc6 libstdc++6 libqt6core6 libqt6widgets6 libsodium23; do
  [[ ", $depends," == *", $lib ("* ]] || fail "Depends lacks $lib: $depends"
done

dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/contents"
expected=(
  /usr/bin/tavro
  /usr/bin/tavro-ftp
  /usr/share/applications/tavro.desktop
  /usr/share/man/man1/tavro.1.gz
  /usr/share/man/man1/tavro-ftp.1.gz
  /usr/lib/systemd/user/tavro.service
  /usr/share/doc/tavro/copyright
  /usr/share/doc/tavro/changelog.gz
  /usr/share/lintian/overrides/tavro
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/tavro.png")
done
for path in "${expected[@]}"; do
  grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done
# Started with the session only for a user who asks: nothing for everyone.
if grep -q '^/etc/' "$work/contents"; then
  fail "the package installs into /etc: $(grep '^/etc/' "$work/contents" | tr '\n' ' ')"
fi

root=$work/root
dpkg -x "$deb" "$root"

# The programs from the unpacked package, the libraries from the system.
run() { env -u LD_LIBRARY_PATH "$@"; }
[ "$(run "$root/usr/bin/tavro" --version)" = "tavro $version" ] || fail "tavro --version"
[ "$(run "$root/usr/bin/tavro-ftp" --version)" = "tavro-ftp $version" ] || fail "tavro-ftp --version"

out=$(desktop-file-validate "$root/usr/share/applications/tavro.desktop" 2>&1) || fail "tavro.desktop: $out"
[ -z "$out" ] || fail "tavro.desktop: $out"
grep -q '^Keywords=.*FTP;' "$root/usr/share/applications/tavro.desktop" || fail "tavro.desktop has no Keywords"
# The changelog's newest entry is this version; the copyright is DEP-5.
head -1 <(zcat "$root/usr/share/doc/tavro/changelog.gz") | grep -qF "tavro ($version) " ||
  fail "changelog.gz does not begin with $version: $(zcat "$root/usr/share/doc/tavro/changelog.gz" | head -1)"
head -1 "$root/usr/share/doc/tavro/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' || fail "copyright format"

# lintian: no error and no warning; of the informational tags, none of the
# ones the package was made to avoid (fortified functions only where the
# build is optimised and has no sanitizer).
if command -v lintian >/dev/null; then
  lintian --allow-root --display-info "$deb" >"$work/lintian.out" 2>&1 || true
  cat "$work/lintian.out"
  if grep -E '^[EW]: ' "$work/lintian.out"; then
    fail "lintian reports errors or warnings"
  fi
  avoided='hardening-no-bindnow|hardening-no-relro|binary-has-unneeded-section|desktop-entry-lacks-keywords-entry|no-copyright-file|no-changelog'
  cache=$build/CMakeCache.txt
  if ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Debug' "$cache" && ! grep -qx 'TAVRO_SANITIZE:BOOL=ON' "$cache"; then
    avoided="$avoided|hardening-no-fortify-functions"
  fi
  if grep -E "^I: tavro: ($avoided)" "$work/lintian.out"; then
    fail "lintian reports what the package avoids"
  fi
else
  echo "package_test: note: lintian is not installed; the package was not checked with it"
fi
grep -qx 'ExecStart=tavro --headless' "$root/usr/lib/systemd/user/tavro.service" || fail "the unit's ExecStart"
grep -qx 'WantedBy=default.target' "$root/usr/lib/systemd/user/tavro.service" || fail "the unit's WantedBy"

# The manual pages: no warning of groff (or man) at all, the sections there,
# and every option the program's --help names.
for page in tavro tavro-ftp; do
  gz=$root/usr/share/man/man1/$page.1.gz
  warnings=$(zcat "$gz" | groff -ww -man -z -Tutf8 2>&1)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
  if command -v man >/dev/null; then
    warnings=$(man --warnings -l "$gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page.1 (man): $warnings"
  fi
  zcat "$gz" | groff -man -Tascii 2>/dev/null | col -b >"$work/$page.txt"
  # At 80 columns no option or path breaks: no line ends inside a word
  # (hyphenated, or cut after one of its hyphens) or inside an option's
  # brackets, and each option of --help is there whole.
  if command -v man >/dev/null; then
    MANWIDTH=80 man -l "$gz" 2>/dev/null | col -b >"$work/$page.80"
    [ -s "$work/$page.80" ] || fail "$page.1 did not render with man"
    [ "$(awk '{ if (length($0) > 80) n++ } END { print n + 0 }' "$work/$page.80")" = 0 ] || fail "$page.1 is wider than 80"
    if grep -nE '([[:alnum:]]-|‐|\[[^]]*)$' "$work/$page.80"; then
      fail "$page.1 breaks a word, option or path at 80 columns"
    fi
    for option in $(run "$root/usr/bin/$page" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
      grep -q -- "$option" "$work/$page.80" || fail "$page.1 at 80 columns lacks $option whole"
    done
  fi
  grep -q "Tavro $version" "$work/$page.txt" || fail "$page.1 does not give the version $version"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS"; do
    grep -qx "$section" "$work/$page.txt" || fail "$page.1 has no section $section"
  done
  for option in $(run "$root/usr/bin/$page" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" "$work/$page.txt" || fail "$page.1 does not name $option"
  done
done
# Every settings key of the reference is in tavro.1.
grep -E '^\| (pos|prefs|settings|History) \|' "$source/docs/REFERENCE.md" | cut -d'|' -f3 |
  tr ',' '\n' | tr -d '` ' | grep . | while read -r key; do
  grep -qF -- "$key" "$work/tavro.txt" || fail "tavro.1 does not name the key $key"
done
# The exit statuses of tavro's --help.
for status in 0 1 2 3 4 5; do
  sed -n '/^EXIT STATUS/,/^SEE ALSO/p' "$work/tavro.txt" | grep -qE "^ +$status( |\$)" || fail "tavro.1 lacks exit status $status"
done

# tavro --autostart: the entry under XDG_CONFIG_HOME, else ~/.config; off
# removes it; a relative XDG_CONFIG_HOME is not used.
tavro=$root/usr/bin/tavro
home=$work/home
mkdir -p "$home"
cases=(
  "$work/xdg|$work/xdg/autostart/tavro.desktop"
  "|$home/.config/autostart/tavro.desktop"
  "relative/xdg|$home/.config/autostart/tavro.desktop"
)
for c in "${cases[@]}"; do
  xdg=${c%%|*} entry=${c#*|}
  out=$(cd "$work" && run HOME="$home" XDG_CONFIG_HOME="$xdg" "$tavro" --autostart on) || fail "--autostart on ($xdg)"
  [[ $out == *"$entry"* ]] || fail "--autostart on said: $out"
  [ -f "$entry" ] || fail "no entry $entry (XDG_CONFIG_HOME=$xdg)"
  [ "$(find "$work" -name tavro.desktop -path '*autostart*' | wc -l)" = 1 ] || fail "entries: $(find "$work" -name tavro.desktop)"
  grep -qx '\[Desktop Entry\]' "$entry" || fail "entry header"
  grep -qx 'Type=Application' "$entry" || fail "entry type"
  grep -qxF "Exec=$tavro --tray" "$entry" || fail "entry Exec: $(grep Exec "$entry")"
  [ "$(stat -c %a "$entry")" = 644 ] || fail "entry mode $(stat -c %a "$entry")"
  (cd "$work" && run HOME="$home" XDG_CONFIG_HOME="$xdg" "$tavro" --autostart on >/dev/null) || fail "on again"
  (cd "$work" && run HOME="$home" XDG_CONFIG_HOME="$xdg" "$tavro" --autostart off >/dev/null) || fail "--autostart off"
  [ ! -e "$entry" ] || fail "--autostart off left $entry"
  out=$(cd "$work" && run HOME="$home" XDG_CONFIG_HOME="$xdg" "$tavro" --autostart off) || fail "off when off"
  [[ $out == *"no $entry to remove"* ]] || fail "--autostart off with no entry said: $out"
done
# A program whose path needs quoting: a valid entry all the same.
mkdir -p "$work/my \$apps"
cp "$tavro" "$work/my \$apps/tavro"
run HOME="$home" XDG_CONFIG_HOME="$work/xdg" "$work/my \$apps/tavro" --autostart on >/dev/null || fail "on from a quoted path"
entry=$work/xdg/autostart/tavro.desktop
out=$(desktop-file-validate "$entry" 2>&1) || fail "the entry: $out"
[ -z "$out" ] || fail "the entry: $out"
grep -qxF 'Exec="'"$work"'/my \\$apps/tavro" --tray' "$entry" || fail "quoted Exec: $(grep Exec "$entry")"
run HOME="$home" XDG_CONFIG_HOME="$work/xdg" "$tavro" --autostart off >/dev/null || fail "off"
# A wrong choice: status 2, nothing written. An entry that cannot be
# written or removed: status 1.
set +e
run HOME="$home" XDG_CONFIG_HOME="$work/xdg" "$tavro" --autostart yes 2>/dev/null; wrong=$?
run HOME="$home" XDG_CONFIG_HOME="$work/xdg" "$tavro" --autostart 2>/dev/null; none=$?
set -e
[ $wrong = 2 ] && [ $none = 2 ] || fail "--autostart yes gave $wrong, bare --autostart $none"
[ ! -e "$work/xdg/autostart/tavro.desktop" ] || fail "a wrong choice wrote the entry"
mkdir -p "$work/xdg/autostart/tavro.desktop"
set +e
run HOME="$home" XDG_CONFIG_HOME="$work/xdg" "$tavro" --autostart on 2>"$work/err"; on=$?
run HOME="$home" XDG_CONFIG_HOME="$work/xdg" "$tavro" --autostart off 2>>"$work/err"; off=$?
set -e
[ $on = 1 ] && [ $off = 1 ] || fail "a folder in the entry's place: on gave $on, off $off"
[ "$(grep -c 'tavro.desktop' "$work/err")" = 2 ] || fail "the errors do not name the entry: $(cat "$work/err")"
echo "package_test: $(basename "$deb") $(stat -c %s "$deb") bytes, Depends: $depends"
