# SPDX-License-Identifier: Apache-2.0
# The parts of a kernel suite's QEMU guest that the suites share; sourced by
# tests/kernel/run and tests/kernel/run-dll, from the source tree's root.
#
#   guest_setup SUITE WORK   names the suite in its messages and in the lines
#                            its guest prints ("SUITE: guest up after N s",
#                            "SUITE verdict: PASS|FAIL ..."); WORK holds the
#                            downloads, which the suites share, and each
#                            suite's console log
#   guest_kernel             sets kernel (the image to boot), vmlinuz and
#                            kernel_root (Debian's linux-image package, downloaded
#                            once with apt-get and unpacked with dpkg-deb; nothing
#                            is installed)
#   guest_module NAME DIR    copies the kernel's module NAME, decompressed, to
#                            DIR/NAME.ko
#   guest_deb PACKAGE        downloads a Debian package once into WORK/debs,
#                            unpacks it into WORK/PACKAGE and prints that folder
#   guest_boot LIMIT QEMU-ARGS...
#                            runs qemu-system-x86_64 (TCG, no network, the
#                            console on the serial port into WORK/SUITE.log) for
#                            at most LIMIT seconds, prints the guest's own lines
#                            and turns its verdict into the exit status
#
# When QEMU cannot run here at all (not installed, or it stops before its
# machine's firmware starts), the suite says why on a line "SUITE SKIPPED:
# reason" and exits 0 without a verdict, so that a machine without emulation
# still runs the other suites.

guest_setup() {
  guest_suite=$1
  guest_work=$2
  mkdir -p "$guest_work"
  command -v qemu-system-x86_64 >/dev/null ||
    guest_skip "qemu-system-x86_64 is not installed (scripts/bootstrap installs qemu-system-x86)"
}

guest_skip() {
  echo "$guest_suite SKIPPED: $*" >&2
  exit 0
}
guest_fail() {
  echo "$guest_suite FAILED: $*" >&2
  exit 1
}

guest_deb() {
  local package=$1 debs=$guest_work/debs
  mkdir -p "$debs"
  if ! ls "$debs/${package}"_*.deb >/dev/null 2>&1; then
    (cd "$debs" && apt-get download "$package" >/dev/null 2>&1) ||
      guest_fail "apt-get download $package failed (run apt-get update)"
  fi
  if [ ! -d "$guest_work/$package" ]; then
    dpkg-deb -x "$(ls "$debs/${package}"_*.deb | head -n1)" "$guest_work/$package.tmp"
    mv "$guest_work/$package.tmp" "$guest_work/$package"
  fi
  echo "$guest_work/$package"
}

# The kernel unpacked from vmlinuz (an ELF image QEMU starts directly) boots
# some 3 s sooner; vmlinuz itself serves when it cannot be unpacked.
guest_unpack_kernel() {
  local magic tool offset
  while read -r magic tool; do
    for offset in $(LC_ALL=C grep -obUaP "$magic" "$vmlinuz" | cut -d: -f1); do
      tail -c +$((offset + 1)) "$vmlinuz" | $tool >"$guest_work/vmlinux" 2>/dev/null || true
      [ "$(head -c 4 "$guest_work/vmlinux" | od -An -c | tr -d ' ')" = '177ELF' ] && return 0
    done
  done <<'MAGIC'
\xfd7zXZ\x00 xz -dc --single-stream
\x1f\x8b\x08 gzip -dc
\x28\xb5\x2f\xfd zstd -qdc
MAGIC
  rm -f "$guest_work/vmlinux"
  return 1
}

guest_kernel() {
  # The meta package names the versioned one.
  local image
  image=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
  [ -n "$image" ] || guest_fail "apt-cache does not know linux-image-amd64 (run apt-get update)"
  kernel_root=$(guest_deb "$image")
  vmlinuz=$(ls "$kernel_root"/boot/vmlinuz-* | head -n1)
  if [ "$guest_work/vmlinux" -nt "$vmlinuz" ] || guest_unpack_kernel; then
    kernel=$guest_work/vmlinux
  else
    kernel=$vmlinuz
  fi
}

guest_module() {
  local name=$1 dir=$2 source_module
  source_module=$(find "$kernel_root"/lib/modules -name "$name.ko*" | head -n1)
  [ -n "$source_module" ] || guest_fail "the kernel package has no module $name"
  case $source_module in
    *.ko.xz) xz -dc "$source_module" >"$dir/$name.ko" ;;
    *.ko.zst) zstd -qdc "$source_module" >"$dir/$name.ko" ;;
    *) cp "$source_module" "$dir/$name.ko" ;;
  esac
}

guest_boot() {
  local limit=$1 console=$guest_work/${guest_suite// /-}.log start elapsed qemu_status
  shift
  echo "$guest_suite: booting $(basename "$vmlinuz") ($(basename "$kernel")) under QEMU (TCG); console in $console"
  start=$(date +%s.%N)
  set +e
  timeout "$limit" qemu-system-x86_64 -accel tcg -M pc -smp 1 -nic none -nographic -no-reboot \
    -kernel "$kernel" "$@" </dev/null >"$console" 2>&1
  qemu_status=$?
  set -e
  elapsed=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.1f", e - s}')

  # The guest's own lines, from its start to its verdict.
  tr -d '\r' <"$console" |
    sed -n "s/^.*\($guest_suite: guest up\)/\1/; /$guest_suite: guest up/,/$guest_suite verdict/p"
  echo "$guest_suite: QEMU ran ${elapsed} s (exit $qemu_status)"

  if grep -q "$guest_suite verdict: PASS" "$console"; then
    return 0
  elif grep -q "$guest_suite verdict: FAIL" "$console"; then
    guest_fail "see the guest's output above"
  elif ! grep -q "$guest_suite: guest up" "$console"; then
    ((qemu_status == 124)) && guest_fail "the guest did not start within $limit s"
    # The firmware's banner shows that the machine itself ran.
    grep -q SeaBIOS "$console" &&
      guest_fail "the guest's kernel did not reach its init (QEMU exit $qemu_status): $(tail -n 5 "$console" | tr '\r\n' '  ')"
    guest_skip "QEMU could not start a machine here (exit $qemu_status): $(tail -n 3 "$console" | tr '\r\n' '  ')"
  else
    guest_fail "the guest ended without a verdict (QEMU exit $qemu_status): $(tail -n 5 "$console" | tr '\r\n' '  ')"
  fi
}
