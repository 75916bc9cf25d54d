#!/bin/sh
# Usage: check_shared.sh READELF LIBRARY.so
# The shared library needs libc only and exports exactly the qeli functions.
readelf=$1
lib=$2
status=0
if "$readelf" -d "$lib" | grep -E 'NEEDED.*(libstdc\+\+|libgcc_s)'; then
  echo "$lib needs the C++ runtime"
  status=1
fi
exports=$("$readelf" -W --dyn-syms "$lib" | awk '$7 != "UND" && $5 == "GLOBAL" && $4 == "FUNC" { print $8 }')
for name in $exports; do
  case $name in
    qeli*) ;;
    *) echo "unexpected export: $name"; status=1 ;;
  esac
done
for name in qeliAdd_8u_C1RSfs qeliAddC_8u_C3RSfs qeliSub_8u_C3RSfs qeliSubC_8u_C1RSfs; do
  echo "$exports" | grep -qx "$name" || { echo "missing export: $name"; status=1; }
done
exit $status
