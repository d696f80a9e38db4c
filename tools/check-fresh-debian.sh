#!/usr/bin/env bash
# From a fresh Debian 12 machine to the first result, checked the hard way.
#
#   bash tools/check-fresh-debian.sh [--keep] [--no-package] [FOLDER]
#
# Makes a minimal Debian bookworm system with debootstrap (--variant=minbase:
# bash, apt and little else; no compiler, no cmake), clones the repository's
# current commit into it and runs there, as root, the two commands of the
# README: `bash tools/run-bundled.sh`, then `bash tools/test.sh`.  Then it
# makes the Debian package (cpack -G DEB), installs it with apt into a second
# fresh copy of the system and runs the installed programs there.  At the end
# it prints how long each step took.
#
# Needs root, debootstrap and git on this machine and access to the Debian
# mirror.  FOLDER (default: a new folder under /var/tmp) must lie outside the
# repository; it takes several GB and is removed at the end unless --keep is
# given.  Only committed work is checked: uncommitted changes are not cloned.
# MIRROR and SECURITY_MIRROR choose the Debian mirrors (default
# deb.debian.org).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mirror=${MIRROR:-http://deb.debian.org/debian}
security_mirror=${SECURITY_MIRROR:-http://deb.debian.org/debian-security}

keep=0
package=1
folder=
for arg in "$@"; do
  case $arg in
    --keep) keep=1 ;;
    --no-package) package=0 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option: $arg" >&2; exit 2 ;;
    *) folder=$arg ;;
  esac
done

[ "$(id -u)" = 0 ] || { echo "check-fresh-debian: run as root (debootstrap, chroot and mount need it)" >&2; exit 1; }
for tool in debootstrap git chroot mount; do
  command -v "$tool" >/dev/null || { echo "check-fresh-debian: $tool is missing (Debian package ${tool/chroot/coreutils})" >&2; exit 1; }
done

if [ -z "$folder" ]; then
  folder=$(mktemp -d /var/tmp/crustdens-fresh.XXXXXX)
else
  mkdir -p "$folder"
  folder=$(cd "$folder" && pwd)
fi
case "$folder/" in
  "$top"/*) echo "check-fresh-debian: $folder lies inside the repository; choose a folder outside it" >&2; exit 2 ;;
esac
fresh=$folder/fresh        # the user's machine: clone, two commands, package
installed=$folder/installed  # a second fresh machine that only installs the package
log=$folder/log
mkdir -p "$log"

commit=$(git -C "$top" rev-parse HEAD)
if [ -n "$(git -C "$top" status --porcelain)" ]; then
  echo "check-fresh-debian: uncommitted changes in $top are not part of this check (commit $commit)" >&2
fi

# --- Clean-up: no process, mount or folder of the check outlives it. --------

mounted_roots=()
cleanup() {
  local status=$?
  set +e
  for root in "${mounted_roots[@]}"; do
    # Processes the check started inside this system (a left-over Xvfb, say).
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -9 "${p#/proc/}" 2>/dev/null
    done
    for m in dev sys proc; do
      if mountpoint -q "$root/$m"; then
        umount -R "$root/$m" 2>/dev/null || umount -R -l "$root/$m"
      fi
    done
  done
  if [ "$status" != 0 ] && [ "$keep" = 0 ] && [ -d "$log" ]; then
    # The logs of a failed check outlive the systems.
    cp -r "$log" "$folder.logs" && echo "check-fresh-debian: failed; the logs are in $folder.logs" >&2
  fi
  if [ "$keep" = 1 ]; then
    echo "check-fresh-debian: kept $folder"
  elif findmnt -rn -o TARGET | grep -qF "$folder/"; then
    echo "check-fresh-debian: something is still mounted below $folder; not removed" >&2
  else
    rm -rf --one-file-system "$folder"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mount_system() {
  local root=$1
  mounted_roots+=("$root")
  mount -t proc proc "$root/proc"
  # The host's /dev and /sys with their sub-mounts (/dev/pts, /dev/shm),
  # made slaves so that unmounting them here never reaches the host.
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  mount --rbind /sys "$root/sys"
  mount --make-rslave "$root/sys"
}

# Runs a command line as root inside a system, in a clean environment as a
# fresh login would have it, with its output shown and kept in a log.
inside() {
  local root=$1 name=$2 command=$3
  chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "$command" 2>&1 | tee "$log/$name.log"
  return "${PIPESTATUS[0]}"
}

step_names=()
step_seconds=()
timed() {
  local name=$1
  shift
  local start=$SECONDS
  echo
  echo "=== $name ==="
  "$@"
  step_names+=("$name")
  step_seconds+=($((SECONDS - start)))
}

# Seconds that tools/install-deps.sh reported in a log ("installed in N s").
install_seconds() {
  sed -n 's/^install-deps: installed in \([0-9]*\) s$/\1/p' "$log/$1.log" | tail -1
}

# --- The fresh system --------------------------------------------------------

make_system() {
  debootstrap --variant=minbase bookworm "$fresh" "$mirror" >"$log/debootstrap.log" 2>&1 || {
    tail -20 "$log/debootstrap.log" >&2
    return 1
  }
  cat >"$fresh/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security_mirror bookworm-security main
EOF
  cp -L /etc/resolv.conf "$fresh/etc/resolv.conf"
  # No service of an installed package is started inside the chroot.
  printf '#!/bin/sh\nexit 101\n' >"$fresh/usr/sbin/policy-rc.d"
  chmod +x "$fresh/usr/sbin/policy-rc.d"
  if [ "$package" = 1 ]; then
    cp -a "$fresh" "$installed"
  fi
}
timed "debootstrap --variant=minbase bookworm" make_system

git clone -q --no-checkout "$top" "$fresh/root/crustdens"
git -C "$fresh/root/crustdens" checkout -q "$commit"
echo "Cloned commit $commit into $fresh/root/crustdens"
mount_system "$fresh"

timed "bash tools/run-bundled.sh (first run)" inside "$fresh" run-bundled "cd /root/crustdens && bash tools/run-bundled.sh"
timed "bash tools/run-bundled.sh (again: the two global runs)" inside "$fresh" run-bundled-again \
  "cd /root/crustdens && bash tools/run-bundled.sh"
timed "bash tools/test.sh" inside "$fresh" test "cd /root/crustdens && bash tools/test.sh"

# --- The Debian package on a second fresh system ----------------------------

if [ "$package" = 1 ]; then
  timed "cpack -G DEB" inside "$fresh" cpack "cd /root/crustdens/build-test && cpack -G DEB"
  deb=$(cd "$fresh/root/crustdens/build-test" && ls crustdens_*.deb)
  dpkg-deb -I "$fresh/root/crustdens/build-test/$deb"
  dpkg-deb -c "$fresh/root/crustdens/build-test/$deb"
  cp "$fresh/root/crustdens/build-test/$deb" "$installed/root/"
  cp "$fresh/root/crustdens/build/bundled/crust_bottom_water_out.dat" "$installed/root/expected_crust_out.dat"
  mount_system "$installed"
  timed "apt-get install ./$deb on a fresh system" inside "$installed" package-install \
    "export DEBIAN_FRONTEND=noninteractive; apt-get -q update && apt-get -q install -y --no-install-recommends ./root/$deb"
  # The installed programs, without a display, on the installed model files;
  # the crust density run must give the same file as the bundled run.
  timed "installed programs" inside "$installed" package-run '
    set -e
    unset DISPLAY WAYLAND_DISPLAY
    crustdens --version
    crustdens-prepare --version
    crustdens-gui --version
    cd /tmp
    crustdens-prepare --bnds /usr/share/crustdens/crust1.bnds --rho /usr/share/crustdens/crust1.rho \
      --boundaries-out crust1_bnd.dat --densities-out crust1_rho.dat
    crustdens --boundaries crust1_bnd.dat --densities crust1_rho.dat --density crust \
      --upper-boundary bottom-water --output crust_out.dat --volume-output crust_volume_area.dat
    cmp crust_out.dat /root/expected_crust_out.dat
    echo "Installed crustdens gives the bundled run'"'"'s crust density file, byte for byte."
    mkdir builtin && cd builtin
    crustdens --density crust --upper-boundary bottom-water \
      --map-output map.png --netcdf-output grid.nc --geotiff-output grid.tif
    cmp crust1_crust_out.dat /root/expected_crust_out.dat
    echo "So does its built-in model (/usr/share/crustdens), without input files."
    # The map, drawn without a display and without QT_QPA_PLATFORM, and the
    # two result grids, each by its format'"'"'s first bytes.
    test "$(od -An -tx1 -N8 map.png | tr -d " \n")" = 89504e470d0a1a0a
    test "$(od -An -tx1 -N4 grid.nc | tr -d " \n")" = 89484446
    test "$(od -An -tx1 -N4 grid.tif | tr -d " \n")" = 49492a00
    echo "Its map and result grids are written without a display."
    cd /tmp
    test -s /usr/share/applications/crustdens-gui.desktop
    test -s /usr/share/icons/hicolor/scalable/apps/crustdens-gui.svg
    ls /usr/share/man/man1/crustdens*.1.gz'
fi

# --- Summary -----------------------------------------------------------------

echo
echo "=== Times on a fresh Debian bookworm (commit ${commit:0:12}, $(nproc) cores) ==="
for i in "${!step_names[@]}"; do
  printf '%6d s  %s\n' "${step_seconds[$i]}" "${step_names[$i]}"
done
printf '          of which installing packages: %s s in the first run-bundled.sh, %s s in test.sh\n' \
  "$(install_seconds run-bundled)" "$(install_seconds test)"
ctest_time=$(sed -n 's/^Total Test time (real) = *\([0-9.]*\) sec$/\1/p' "$log/test.log" | tail -1)
printf '          ctest in test.sh: %s s\n' "$ctest_time"
grep -E '^[0-9]+% tests passed' "$log/test.log" || true
