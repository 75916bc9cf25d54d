#!/bin/sh
# Usage: check_iwmmxt.sh OBJDUMP LIBRARY.a
# Every member named *_iwmmxt.cpp.o must contain iWMMXt instructions and no
# other member may contain any: only those files are built for the unit, so
# code that runs on an XScale without it stays clean.
objdump=$1
lib=$2
"$objdump" -d -m iwmmxt "$lib" | awk '
  /file format/ { member = $1; sub(/:$/, "", member); members[member] = 1; next }
  $3 ~ /^(w[a-z0-9]+|tm[a-z]+|tbcst[a-z]*|textrm[a-z]*|tinsr[a-z]*|torc[a-z]*|tandc[a-z]*|tmovmsk[a-z]*)$/ {
    count[member]++
  }
  END {
    status = 0; seen = 0
    for (m in members) {
      n = (m in count) ? count[m] : 0
      if (m ~ /_iwmmxt\.cpp\.o$/) {
        seen = 1
        if (n == 0) { print m ": no iWMMXt instructions"; status = 1 }
        else print m ": " n " iWMMXt instructions"
      } else if (n != 0) {
        print m ": " n " iWMMXt instructions outside an iWMMXt file"; status = 1
      }
    }
    if (!seen) { print "no iWMMXt object in the library"; status = 1 }
    exit status
  }'
