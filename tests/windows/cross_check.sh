#!/bin/sh
# The Windows build writes the Linux build's streams, byte for byte, and
# each side expands the other's: quelp.exe and QUELP_1.DLL (through the host
# program, by its file calls and by its memory calls) against the Linux
# quelp, for every corpus file in both forms.
#
#   cross_check.sh WINE QUELP_EXE HOST_EXE LINUX_QUELP CORPUS WORKDIR
set -e
WINE=$1 QUELP_EXE=$2 HOST_EXE=$3 LINUX=$4 CORPUS=$5 WORK=$6
rm -rf "$WORK"
mkdir -p "$WORK"
passed=0
failed=0
# Wine itself now and then fails a run that the program did not: its loader
# trips an assertion while the process exits ("Inconsistency detected by
# ld.so"), or the program loses its connection to the Wine server ("wine
# client error"). Such a run is repeated, up to twice. Every other failure
# counts.
wine_run() {
  for attempt in 1 2 3; do
    status=0
    "$WINE" "$@" >"$WORK/wine.out" 2>"$WORK/wine.err" || status=$?
    grep -qE "Inconsistency detected by ld.so|wine client error" "$WORK/wine.out" "$WORK/wine.err" || break
    echo "note: Wine's loader failed at exit (attempt $attempt), running again: $*" >&2
  done
  cat "$WORK/wine.out"
  cat "$WORK/wine.err" >&2
  return $status
}
check() {  # description, then a command that must succeed
  what=$1
  shift
  if "$@" >"$WORK/check.log" 2>&1; then
    passed=$((passed + 1))
  else
    status=$?
    failed=$((failed + 1))
    echo "FAILED: $what (status $status); its last output:"
    tail -c 600 "$WORK/check.log" | tr '\r' '\n' | tail -5
  fi
}
for f in "$CORPUS"/*; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  for form in "" 1; do
    number=${form:-0}
    "$LINUX" "e$form" "$f" "$WORK/linux.q" >/dev/null
    check "quelp.exe e$form $name" wine_run "$QUELP_EXE" "e$form" "$f" "$WORK/exe.q"
    check "quelp.exe e$form $name is the Linux stream" cmp "$WORK/exe.q" "$WORK/linux.q"
    check "DLL encode $number $name" wine_run "$HOST_EXE" encode "$number" "$f" "$WORK/dll.q"
    check "DLL stream of $name is the Linux stream" cmp "$WORK/dll.q" "$WORK/linux.q"
    check "DLL memory encode $number $name" wine_run "$HOST_EXE" mencode "$number" "$f" "$WORK/mem.q"
    check "DLL memory stream of $name is the Linux stream" cmp "$WORK/mem.q" "$WORK/linux.q"
    check "DLL memory decode $number of the Linux stream of $name" wine_run "$HOST_EXE" mdecode "$number" "$WORK/linux.q" "$WORK/mem.out"
    check "  to $name" cmp "$WORK/mem.out" "$f"
    check "quelp.exe d$form expands the Linux stream of $name" wine_run "$QUELP_EXE" "d$form" "$WORK/linux.q" "$WORK/exe.out"
    check "  to $name" cmp "$WORK/exe.out" "$f"
    check "DLL decode $number of the Linux stream of $name" wine_run "$HOST_EXE" decode "$number" "$WORK/linux.q" "$WORK/dll.out"
    check "  to $name" cmp "$WORK/dll.out" "$f"
    check "Linux quelp d$form expands the Windows stream of $name" "$LINUX" "d$form" "$WORK/exe.q" "$WORK/linux.out"
    check "  to $name" cmp "$WORK/linux.out" "$f"
  done
done
# The texts are the Linux build's, byte for byte: "\n", not "\r\n".
printf abc > "$WORK/abc"
wine_run "$QUELP_EXE" e1 "$WORK/abc" "$WORK/abc.q" > "$WORK/exe.txt"
"$LINUX" e1 "$WORK/abc" "$WORK/abc.q" > "$WORK/linux.txt"
check "quelp.exe prints the Linux texts byte for byte" cmp "$WORK/exe.txt" "$WORK/linux.txt"
wine_run "$QUELP_EXE" d1 "$WORK/abc.q" "$WORK/abc.out" > "$WORK/exe.txt"
"$LINUX" d1 "$WORK/abc.q" "$WORK/abc.out" > "$WORK/linux.txt"
check "and when decoding" cmp "$WORK/exe.txt" "$WORK/linux.txt"
wine_run "$QUELP_EXE" x > "$WORK/exe.txt" || true
"$LINUX" x > "$WORK/linux.txt" || true
check "and the usage text" cmp "$WORK/exe.txt" "$WORK/linux.txt"
status=0
wine_run "$QUELP_EXE" abc "$WORK/abc" "$WORK/x" > /dev/null || status=$?
check "a rejected mode ends with status 1" [ "$status" -eq 1 ]
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
