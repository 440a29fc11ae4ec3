#!/usr/bin/env bash
# The command line's entry: usage, unknown words, version, help and exit statuses.
set -u
vexo=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run ARGS...: sets status, and the files $tmp/out and $tmp/err
run() { "$vexo" "$@" >"$tmp/out" 2>"$tmp/err"; status=$?; }

run
[ "$status" = 2 ] || fail "no word: status $status, want 2"
[ -s "$tmp/out" ] && fail "no word: something on standard output"
head -1 "$tmp/err" | grep -q '^VE-XO - ' || fail "no word: usage text not on standard error"

run frobnicate
[ "$status" = 2 ] || fail "unknown word: status $status, want 2"
[ "$(head -2 "$tmp/err")" = "$(printf 'unknown command "frobnicate"\n')" ] || fail "unknown word: $(head -2 "$tmp/err")"
sed -n 3p "$tmp/err" | grep -q '^VE-XO - ' || fail "unknown word: usage text not after the message"

run 'Version'
[ "$status" = 2 ] || fail "command words are matched exactly"

for word in version --version; do
  run "$word"
  [ "$status" = 0 ] || fail "$word: status $status"
  [ "$(cat "$tmp/out")" = "vexo 1.3.0" ] || fail "$word: printed $(cat "$tmp/out")"
done

for word in help -h --help; do
  run "$word"
  [ "$status" = 0 ] || fail "$word: status $status"
  head -1 "$tmp/out" | grep -q '^VE-XO - ' || fail "$word: usage text not on standard output"
  [ -s "$tmp/err" ] && fail "$word: something on standard error"
done
run help
for entry in stdio status init show-config ssh-trust check-syntax preprocess xref listing dependents \
  impact lint usages query web-routes 'class describe' 'class search' class-docs procedure \
  'ref search' 'ref show' 'ref message' run test upgrade version; do
  grep -q "^  vexo $entry " "$tmp/out" || fail "usage lacks the entry $entry"
done

echo "$([ $failures = 0 ] && echo 1 || echo 0) passed, $failures failed"
[ $failures = 0 ]
