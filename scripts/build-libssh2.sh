#!/usr/bin/env bash
# Builds libssh2 1.11.1 from Debian 13's source package into PREFIX (include/, lib/libssh2.a,
# debian-revision), for systems whose own libssh2 is older. Usage: build-libssh2.sh PREFIX
#
# The source comes through apt with a private state: its own sources file, lists and cache,
# so the system's apt configuration is left untouched. The archive addresses are the
# system's own (apt-get indextargets), the signatures are checked against the system's
# Debian archive keyring, and `apt-get source` applies Debian's patches (its security fixes
# among them). The upstream tarball must match the pinned SHA-256. A PREFIX that already
# holds a build of this pin is left as it is; a new PREFIX brings Debian's later revisions.
set -euo pipefail

version=1.11.1
orig_sha256=d9ec76cbe34db98eec3539fe2c899d26b0c837cb3eb466a56b0f109cabf658f7
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

prefix=${1:?usage: build-libssh2.sh PREFIX}
pin="$version $orig_sha256"
if [ -f "$prefix/lib/libssh2.a" ] && [ "$(cat "$prefix/pin" 2>/dev/null)" = "$pin" ]; then exit 0; fi

fail() { echo "build-libssh2: $*" >&2; exit 1; }
command -v dpkg-source >/dev/null || fail "dpkg-source is missing (Debian package dpkg-dev)"
[ -r "$keyring" ] || fail "$keyring is missing (Debian package debian-archive-keyring)"

work="$prefix.work"
rm -rf "$work" && mkdir -p "$work"/{sources.list.d,preferences.d,lists/partial,cache/archives/partial,src}
trap 'rm -rf "$work"' EXIT

# The system's Debian archive and security archive, as its own configuration names them.
uri_of() { apt-get indextargets --format '$(LABEL) $(REPO_URI)' | awk -v l="$1" '$1 == l { print $2; exit }'; }
archive=$(uri_of Debian)
security=$(uri_of Debian-Security)
[ -n "$archive" ] || fail "the system's apt configuration names no Debian archive"
{
  printf 'Types: deb-src\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: %s\n' "$archive" "$keyring"
  [ -z "$security" ] ||
    printf '\nTypes: deb-src\nURIs: %s\nSuites: trixie-security\nComponents: main\nSigned-By: %s\n' "$security" "$keyring"
} > "$work/sources.list.d/libssh2.sources"

apt_private=(
  -o Dir::Etc::SourceList=/dev/null
  -o Dir::Etc::SourceParts="$work/sources.list.d"
  -o Dir::Etc::Preferences=/dev/null
  -o Dir::Etc::PreferencesParts="$work/preferences.d"
  -o Dir::State::Lists="$work/lists"
  -o Dir::Cache="$work/cache"
  -o APT::Get::List-Cleanup=false
  -q
)
# apt downloads as the unprivileged _apt user where it can.
[ "$(id -u)" -ne 0 ] || ! id _apt >/dev/null 2>&1 || chown -R _apt "$work/src"
echo "build-libssh2: fetching Debian 13's libssh2 source package"
apt-get "${apt_private[@]}" update >/dev/null
(cd "$work/src" && apt-get "${apt_private[@]}" source --only-source libssh2 >/dev/null)

orig="$work/src/libssh2_$version.orig.tar.gz"
[ -f "$orig" ] || fail "no upstream tarball libssh2_$version.orig.tar.gz in the source package"
got=$(sha256sum "$orig" | cut -d' ' -f1)
[ "$got" = "$orig_sha256" ] || fail "libssh2_$version.orig.tar.gz has SHA-256 $got, not the pinned $orig_sha256"
dsc=$(ls "$work"/src/libssh2_*.dsc)
revision=$(sed -n 's/^Version: //p' "$dsc")
case "$revision" in "$version"-*) ;; *) fail "the source package is libssh2 $revision, not $version";; esac

echo "build-libssh2: building libssh2 $revision (static, OpenSSL)"
cmake -S "$work/src/libssh2-$version" -B "$work/build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$prefix.new" -DCMAKE_INSTALL_LIBDIR=lib \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DCRYPTO_BACKEND=OpenSSL -DENABLE_ZLIB_COMPRESSION=OFF -DHIDE_SYMBOLS=ON \
  -DBUILD_TESTING=OFF -DBUILD_EXAMPLES=OFF -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON >/dev/null
cmake --build "$work/build" -j2 >/dev/null
rm -rf "$prefix.new"
cmake --install "$work/build" >/dev/null
echo "$revision" > "$prefix.new/debian-revision"
cp "$work/src/libssh2-$version/debian/copyright" "$prefix.new/copyright"
echo "$pin" > "$prefix.new/pin"
rm -rf "$prefix" && mv "$prefix.new" "$prefix"
echo "build-libssh2: libssh2 $revision in $prefix"
