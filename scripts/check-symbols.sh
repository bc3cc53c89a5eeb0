#!/bin/sh
# Checks a built libqelasf: it exports exactly the names of its version
# script, imports nothing but the five host services and C library functions,
# and needs no library but the C library.
#   usage: check-symbols.sh LIBRARY VERSION_SCRIPT   (NM, READELF may be set)
set -eu
lib=$1 map=$2
nm=${NM:-nm} readelf=${READELF:-readelf}
fail=0
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);[[:space:]]*$/\1/p' "$map" | sort > "$tmp/expected"
"$nm" -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sed 's/@.*//' | sort -u > "$tmp/exported"
if ! cmp -s "$tmp/expected" "$tmp/exported"; then
  echo "exports differ from $map (< expected, > exported):"; diff "$tmp/expected" "$tmp/exported" || true; fail=1
fi

printf '%s\n' slab_dmalloc slab_dcalloc slab_dstrdup slab_cbcontext_free \
  ConvertLenStringFromUCS2LEToUTF8_WithAlloc | sort > "$tmp/host"
"$nm" -D --undefined-only "$lib" | awk '{print $NF}' | sort -u > "$tmp/undefined"
# Every import is a host service, a versioned C library symbol, or one of the
# weak hooks that the start files reference.
grep -v -x -F -f "$tmp/host" "$tmp/undefined" \
  | grep -v -E '@(GLIBC|GLIBC_PRIVATE)_[0-9.]+$|^(__gmon_start__|_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable)$' \
  > "$tmp/foreign" || true
if [ -s "$tmp/foreign" ]; then echo "imports that are neither host services nor C library:"; cat "$tmp/foreign"; fail=1; fi
missing=$(grep -v -x -F -f "$tmp/undefined" "$tmp/host" || true)
if [ -n "$missing" ]; then echo "host services not imported: $missing"; fail=1; fi

needed=$("$readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
  case $n in libc.so.*) ;; *) echo "unexpected NEEDED entry: $n"; fail=1 ;; esac
done
[ -n "$needed" ] || { echo "no NEEDED entry for the C library"; fail=1; }
soname=$("$readelf" -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libqelasf.so.1 ] || { echo "SONAME is '$soname', not libqelasf.so.1"; fail=1; }

[ $fail -eq 0 ] && echo "libqelasf symbols and dependencies: ok"
exit $fail
