#!/bin/sh
# SPDX-License-Identifier: MIT
# Unpacks Debian 12's source package of a library, Debian's patches applied, for a build that
# compiles it (the Windows benchmarks: Debian has no mingw-w64 build of Google Benchmark).
#
#   debian-source.sh PACKAGE DIR    unpacks PACKAGE into DIR; does nothing if DIR holds it already
#
# The archive is the one this machine's apt already uses: the source lines are made from its Debian
# entries (those signed with Debian's archive key), so apt checks the files against the signed index
# as for any install. apt's own configuration and lists stay as they are: the source index is
# fetched into a scratch directory. Needs apt-get and dpkg-source (dpkg-dev).
set -eu

if [ $# -ne 2 ]; then
  echo "usage: debian-source.sh PACKAGE DIR" >&2
  exit 2
fi
package=$1
dir=$2
[ -f "$dir/debian/changelog" ] && exit 0

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/lists/partial" "$scratch/archives/partial"

# Debian's entries of the machine's sources, as source entries: deb822 stanzas signed with the
# archive key get Types: deb-src; one-line entries of the same key become deb-src lines.
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  awk -v keyring="$keyring" 'BEGIN { RS = ""; ORS = "\n\n" }
    index($0, keyring) && /(^|\n)Types:[^\n]*deb/ {
      sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); print }' "$file"
done >"$scratch/debian.sources"
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] || continue
  grep -E "^deb .*$keyring" "$file" | sed 's/^deb /deb-src /'
done >"$scratch/debian.list"
if [ ! -s "$scratch/debian.sources" ] && [ ! -s "$scratch/debian.list" ]; then
  echo "debian-source.sh: no Debian archive among apt's sources" >&2
  exit 1
fi
mkdir -p "$scratch/sources.list.d"
cp "$scratch/debian.sources" "$scratch/debian.list" "$scratch/sources.list.d/"

apt_get() {
  apt-get -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$scratch/sources.list.d" \
    -o Dir::State::Lists="$scratch/lists" -o Dir::Cache::Archives="$scratch/archives" \
    -o APT::Sandbox::User=root "$@"
}

apt_get update >"$scratch/update.log" 2>&1 || { cat "$scratch/update.log" >&2; exit 1; }
(cd "$scratch" && apt_get source --download-only "$package") >"$scratch/source.log" 2>&1 ||
  { cat "$scratch/source.log" >&2; exit 1; }
mkdir -p "$(dirname "$dir")"
rm -rf "$dir"
# The .dsc's own signature is a maintainer's, whose key this machine need not have; the files were
# checked already, by apt, against the archive's signed index.
dpkg-source --no-copy -x "$scratch/${package}"_*.dsc "$dir" >"$scratch/unpack.log" 2>&1 ||
  { cat "$scratch/unpack.log" >&2; exit 1; }
echo "debian-source.sh: $(sed -n '1s/ .*//p;q' "$dir/debian/changelog") $(sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p;q' "$dir/debian/changelog") in $dir"
