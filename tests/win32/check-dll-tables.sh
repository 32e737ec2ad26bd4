#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks DllKestrune.dll's tables with objdump: it exports exactly the names of
# the .def (undecorated, nothing more), and imports only system DLLs.
#   check-dll-tables.sh OBJDUMP DLL DEF
set -euo pipefail
objdump=$1 dll=$2 def=$3

expected=$(sed -nE 's/^[ \t]+([A-Za-z_][A-Za-z0-9_]*)@[0-9]+.*/\1/p' "$def" | sort)
exported=$("$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -nE 's/^[ \t]*\[ *[0-9]+\] (.*)$/\1/p' | sort)
if [ "$expected" != "$exported" ]; then
  echo "export names differ from $def (< expected, > exported):"
  diff <(echo "$expected") <(echo "$exported") || true
  exit 1
fi

# DLLs that every Windows since 7 carries.
system='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|ws2_32|mswsock|setupapi|hid|cfgmgr32|msvcrt|ntdll|winspool\.drv|comdlg32)\.dll$'
imports=$("$objdump" -p "$dll" | sed -nE 's/^[ \t]*DLL Name: (.*)$/\1/p' | tr 'A-Z' 'a-z' | sort -u)
foreign=$(echo "$imports" | grep -Ev "$system" || true)
if [ -n "$foreign" ]; then
  echo "imports of non-system DLLs:"; echo "$foreign"
  exit 1
fi
echo "exports: $(echo "$exported" | wc -l) names as in the .def; imports: $(echo $imports)"
