#!/bin/sh
# Makes the code-page fixtures from one UTF-8 text: sports.<name>.df in UTF-8, Windows-1252,
# ISO 8859-1 and ISO 8859-15, each with its trailer and byte count.
set -eu
cd "$(dirname "$0")"
make() { # file, cpstream value, iconv target
  body=$(mktemp)
  iconv -f UTF-8 -t "$3" sports.utf8.txt > "$body"
  printf '.\n' >> "$body"
  count=$(wc -c < "$body")
  { cat "$body"; printf 'PSC\ncpstream=%s\n.\n%010d\n' "$2" "$count"; } > "$1"
  rm -f "$body"
}
make sports.utf-8.df UTF-8 UTF-8
make sports.1252.df 1252 WINDOWS-1252
make sports.iso8859-1.df ISO8859-1 ISO-8859-1
make sports.iso8859-15.df iso8859_15 ISO-8859-15
