#!/bin/sh
# Builds the worker library of one OpenEdge release from vexo_worker.p, vexo_run.p and vexo_tests.p,
# on a machine where that release is installed, with its build record beside it:
#
#     DLC=/usr/dlc internal/worker/abl/build-libraries.sh
#
# Run it once per supported release (11.6, 12.2, 12.8, 13.0), each with its own DLC; each run writes
# vexo-oe<major.minor>.pl and vexo-oe<major.minor>.json here, replacing the stand-in placeholders.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
: "${DLC:?set DLC to the OpenEdge installation to build with}"
version=$(sed -n 's/.*Release[[:space:]]*\([0-9][0-9]*\.[0-9][0-9]*[0-9.]*\).*/\1/p' "$DLC/version" | head -1)
release=$(echo "$version" | cut -d. -f1-2)
[ -n "$release" ] || { echo "no OpenEdge release in $DLC/version" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vexo-build-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$here"/vexo_worker.p "$here"/vexo_run.p "$here"/vexo_tests.p "$here"/vexo_databases.i "$work/"
cat > "$work/build.p" <<'ABL'
/* Compiles the three programs into rcode/, stopping at the first error. */
DEFINE VARIABLE cFiles AS CHARACTER NO-UNDO INITIAL "vexo_worker.p,vexo_run.p,vexo_tests.p".
DEFINE VARIABLE i      AS INTEGER   NO-UNDO.
DEFINE VARIABLE j      AS INTEGER   NO-UNDO.
OS-CREATE-DIR "rcode".
DO i = 1 TO NUM-ENTRIES(cFiles):
  COMPILE VALUE(ENTRY(i, cFiles)) SAVE INTO "rcode" NO-ERROR.
  IF COMPILER:ERROR THEN DO:
    DO j = 1 TO COMPILER:NUM-MESSAGES:
      PUT UNFORMATTED COMPILER:GET-FILE-NAME(j) ":" COMPILER:GET-ROW(j) ": " COMPILER:GET-MESSAGE(j) SKIP.
    END.
    QUIT.
  END.
END.
OUTPUT TO "compiled.ok".
OUTPUT CLOSE.
QUIT.
ABL
cd "$work"
"$DLC/bin/_progres" -b -p build.p -cpinternal UTF-8 -cpstream UTF-8 -T "$work"
[ -f compiled.ok ] || { echo "compiling the worker programs failed" >&2; exit 1; }
lib="vexo-oe$release.pl"
"$DLC/bin/prolib" "$lib" -create
(cd rcode && "$DLC/bin/prolib" "../$lib" -add vexo_worker.r vexo_run.r vexo_tests.r)
cp "$lib" "$here/$lib"
built=$(date -u +%Y-%m-%dT%H:%M:%SZ)
{
  printf '{\n  "openEdge": "%s",\n  "built": "%s",\n  "sources": {\n' "$version" "$built"
  first=1
  for f in vexo_worker.p vexo_run.p vexo_tests.p vexo_databases.i; do
    [ $first = 1 ] || printf ',\n'
    first=0
    printf '    "%s": "%s"' "$f" "$(sha256sum "$here/$f" | cut -d' ' -f1)"
  done
  printf '\n  }\n}\n'
} > "$here/vexo-oe$release.json"
echo "built $here/$lib with OpenEdge $version"
