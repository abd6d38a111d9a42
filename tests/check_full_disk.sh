#!/usr/bin/env bash
# The converter on a full disk: a 64 KB tmpfs, mounted in a mount namespace
# of its own (so that it goes away with the test), that a 160 KB grid does
# not fit on.  The run must end with the library's line on standard output,
# one ERROR line naming the file and the system's reason on standard error,
# and status 1.  Skipped where no namespace or tmpfs can be made (not root).
#   check_full_disk.sh GRIDCUBE
set -uo pipefail
gridcube=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/gridcube-full.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/disk"
if ! unshare -m sh -c "mount -t tmpfs -o size=64k none '$work/disk'" 2> /dev/null; then
  echo "0 passed, 0 failed, 1 skipped (no tmpfs in a mount namespace here)"
  exit 0
fi
{
  printf '$HEADER\nrows: 400\ncolumns: 100\ncompress: 4\nlatitude_spacing: 1\nlongitude_spacing: 1\n'
  printf 'height_spacing: 1\n$ENDHEADER\n$DATA\ntime: 1\nvar: 1\nname: T\nlevels: 1\nfile: level.txt\n$ENDDATA\n'
} > "$work/cmd"
for ((i = 0; i < 40000; i++)); do printf '1.5 '; done > "$work/level.txt"
cd "$work"
unshare -m sh -c "mount -t tmpfs -o size=64k none disk && exec '$gridcube' -f cmd -o disk/out.v5d" \
  > stdout 2> stderr
status=$?
failed=0
expect() {  # what, expected, actual
  if [[ $2 != "$3" ]]; then
    echo "FAIL $1: expected [$2], got [$3]"
    failed=1
  fi
}
expect status 1 "$status"
expect stderr "ERROR: can't write file disk/out.v5d (No space left on device)" "$(cat stderr)"
expect "last line of stdout" "Error in v5dWrite[Compressed]Grid: write failed, disk full?" "$(tail -n 1 stdout)"
if ((failed)); then
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
