#!/bin/sh
# qlp.exe's basic cases under Wine: it compresses a file to the Linux
# quelp's CRC-form stream, tests and lists it, decompresses it back (the
# form found), and refuses to overwrite an output without -f; streams one
# after another (in either form) decode into one output, bytes after the
# last are a warning, and a cut file is named cut.
#
#   qlp_check.sh WINE QLP_EXE LINUX_QUELP FILE WORKDIR
set -e
WINE=$1 QLP_EXE=$2 LINUX=$3 FILE=$4 WORK=$5
rm -rf "$WORK"
mkdir -p "$WORK"
cp "$FILE" "$WORK/in"
cd "$WORK"
passed=0
failed=0
check() {  # description, then a command that must succeed
  what=$1
  shift
  if "$@" >check.log 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
    tail -5 check.log
  fi
}
"$LINUX" e1 in linux.q >/dev/null
check "qlp.exe in writes in.q" "$WINE" "$QLP_EXE" in
check "the stream is the Linux quelp's" cmp in.q linux.q
check "qlp.exe -t finds the form" sh -c "'$WINE' '$QLP_EXE' -t in.q 2>&1 | grep -q 'OK, CRC form, certain'"
check "qlp.exe -l lists it" sh -c "'$WINE' '$QLP_EXE' -l in.q | grep -q '^crc   certain'"
mv in orig
check "qlp.exe -d gives it back" "$WINE" "$QLP_EXE" -d in.q
check "byte for byte" cmp in orig
check "an existing output is kept (status 2)" sh -c "'$WINE' '$QLP_EXE' -d in.q; test \$? -eq 2"
"$LINUX" e in plain.q >/dev/null
cat linux.q plain.q linux.q > three.q
cat orig orig orig > three.expected
check "qlp.exe -d decodes three streams of both forms" "$WINE" "$QLP_EXE" -d three.q
check "into one output, byte for byte" cmp three three.expected
cp linux.q zeros.q
head -c 64 /dev/zero >> zeros.q
check "trailing zeros are padding (status 0), the data kept" sh -c "'$WINE' '$QLP_EXE' -d zeros.q && cmp zeros orig"
cp linux.q junk.q
printf 'not a stream' >> junk.q
check "trailing bytes that are no stream are a warning (status 2), the data kept" \
  sh -c "'$WINE' '$QLP_EXE' -d junk.q; test \$? -eq 2 && cmp junk orig"
size=$(wc -c < linux.q)
head -c $((size / 2)) linux.q > cut.q
check "a cut file is named cut (status 1)" sh -c "'$WINE' '$QLP_EXE' -t cut.q 2>&1 | grep -q 'cut short'; '$WINE' '$QLP_EXE' -t cut.q; test \$? -eq 1"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
