#!/usr/bin/env bash
# The command line's entry: usage, unknown words, version, help and exit statuses.
set -u
vexo=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A home of the test's own: nothing of the user's is read or left behind, and no release check
# leaves the machine.
export XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config" VEXO_WORK_ROOT="$tmp/work" VEXO_UPDATES=off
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

# Commands on the sample project with a stand-in OpenEdge installation.
source_dir=${VEXO_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
python3 "$source_dir/tools/oe-standin/make_install.py" "$tmp/dlc" --release 12.8.3 >/dev/null
cp -r "$source_dir/demo/sample" "$tmp/sample"
# The user trusts the sample, so its file may allow runs and tests.
mkdir -p "$tmp/config/vexo"
printf 'trustedProjects: [%s]\n' "$tmp/sample" >"$tmp/config/vexo/config.yaml"
# slow.p's compile waits until $tmp/go exists: a test that removes it says when the compile ends.
printf 'DEFINE VARIABLE i AS INTEGER NO-UNDO. /* @standin waitfor %s */\n' "$tmp/go" >"$tmp/sample/src/slow.p"
touch "$tmp/go"

run check-syntax --project "$tmp/sample" --dlc "$tmp/dlc" src/hello.p
[ "$status" = 0 ] || fail "check-syntax of a good file: status $status: $(cat "$tmp/err")"
grep -q '"success": true' "$tmp/out" || fail "check-syntax of a good file: $(cat "$tmp/out")"

run check-syntax --project "$tmp/sample" --dlc "$tmp/dlc" src/hello.p src/broken.p
[ "$status" = 1 ] || fail "check-syntax with an error: status $status, want 1"
grep -q '"file": "src/broken.p"' "$tmp/out" || fail "check-syntax with an error: no JSON result"

run check-syntax --project "$tmp/sample" --dlc "$tmp/dlc"
[ "$status" = 1 ] || fail "check-syntax without files: status $status"
[ "$(cat "$tmp/err")" = "vexo: no files given" ] || fail "check-syntax without files: $(cat "$tmp/err")"

run check-syntax --project "$tmp/sample" --dlc "$tmp/dlc" --env nope src/hello.p
[ "$status" = 1 ] || fail "check-syntax with an unknown environment: status $status"
grep -q '^vexo: ' "$tmp/err" || fail "check-syntax with an unknown environment: $(cat "$tmp/err")"

run lint --project "$tmp/sample" --dlc "$tmp/dlc" src/lint-examples.p
[ "$status" = 1 ] || fail "lint with findings: status $status, want 1: $(cat "$tmp/err")"
grep -q '"rule": "empty-catch"' "$tmp/out" || fail "lint with findings: $(cat "$tmp/out")"
run lint --project "$tmp/sample" --dlc "$tmp/dlc" --min-severity error src/lint-examples.p
[ "$status" = 0 ] || fail "lint below --min-severity: status $status: $(cat "$tmp/out")"
run lint --project "$tmp/sample" --dlc "$tmp/dlc"
[ "$status" = 1 ] || fail "lint without files: status $status"
grep -q "give the files or folders to lint" "$tmp/err" || fail "lint without files: $(cat "$tmp/err")"

# A problem with an option: its line (the option written with two "-", as the usage lines write
# it) and then the option list on standard error, status 2.
while IFS='|' read -r words want; do
  run $words
  [ "$status" = 2 ] || fail "$words: status $status, want 2"
  [ "$(head -1 "$tmp/err")" = "$want" ] || fail "$words: $(head -1 "$tmp/err")"
  grep -q -- '^  --project DIR$' "$tmp/err" || fail "$words: no option list: $(cat "$tmp/err")"
done <<'CASES'
check-syntax --bogus|flag provided but not defined: --bogus
check-syntax -bogus=1 src/hello.p|flag provided but not defined: --bogus
xref --limit ten src/hello.p|invalid value "ten" for flag --limit: parse error
xref --limit|flag needs an argument: --limit
status --check=maybe|invalid boolean value "maybe" for --check: parse error
lint src/hello.p --rules=x|options go before the words: --rules
CASES
# A word's help: its synopsis, its description and its own options only, on standard output.
# Each case: the words, options the list holds, options it must not hold.
asks=(-h -help --help)
n=0
while IFS='|' read -r words has lacks; do
  ask=${asks[$((n++ % 3))]}
  run $words $ask
  [ "$status" = 0 ] || fail "$words $ask: status $status"
  [ -s "$tmp/err" ] && fail "$words $ask: something on standard error: $(cat "$tmp/err")"
  head -1 "$tmp/out" | grep -q "^Usage: vexo $words " || fail "$words --help: $(head -1 "$tmp/out")"
  [ "$(sed -n 3p "$tmp/out")" != "" ] || fail "$words --help: no description"
  for o in --project --dlc $has; do
    grep -q -- "^  $o\b" "$tmp/out" || fail "$words --help lacks $o"
  done
  for o in $lacks; do
    grep -q -- "^  $o\b" "$tmp/out" && fail "$words --help lists $o, which it doesn't take"
  done
  grep -q 'parent project) (default' "$tmp/out" && fail "$words --help says the default twice"
done <<'CASES'
status|--env --check|--share --agent-rules --claude-import --pf
init|--share --agent-rules --claude-import --pf|--env --check
show-config|--env|--check --share --pf
check-syntax|--env|--types --limit
preprocess|--env|--types --object --limit --lines
xref|--types --object --limit|--lines
listing|--lines|--types --object --limit
class describe|--member --inherited --offset --limit|--openedge
class search|--member --openedge --limit|--inherited --offset
ref search|--kinds --limit|
ref show||--kinds --limit
ref message|--limit|--kinds
dependents|--depth --limit|
impact|--changed --since --max-files|
lint|--changed --since --rules --min-severity --max-files --fresh|
run|--timeout --trace|--limit
CASES
# The options are listed as the usage lines write them, with two "-" and the same word for the
# value (a word for its kind where the lines show none).
run lint --help
grep -q -- '^  -[a-z]' "$tmp/out" && fail "lint --help lists an option with one -: $(grep -- '^  -[a-z]' "$tmp/out")"
while IFS='|' read -r words lines; do
  run $words --help
  IFS=';' read -ra want <<<"$lines"
  for line in "${want[@]}"; do
    grep -qx -- "  $line" "$tmp/out" || fail "$words --help lacks \"$line\": $(grep -- '^  --' "$tmp/out")"
  done
done <<'CASES'
lint|--project DIR;--env NAME;--dlc DIR;--rules A,B;--min-severity LEVEL;--max-files N;--since REF;--changed
run|--timeout D;--trace A,B
init|--agent-rules B;--pf FILE
usages|--use A,B;--in TEXT;--limit N
upgrade|--version V
CASES

# help WORD... is that word's help; version takes --help too; an unknown word is one.
while IFS='|' read -r words first; do
  run $words
  [ "$status" = 0 ] || fail "$words: status $status: $(cat "$tmp/err")"
  [ "$(head -1 "$tmp/out")" = "$first" ] || fail "$words: $(head -1 "$tmp/out")"
done <<'CASES'
help check-syntax|Usage: vexo check-syntax [--project DIR] [--env NAME] FILE...
help class describe|Usage: vexo class describe [--project DIR] [--env NAME] [--member NAME] [--inherited] [--offset N] [--limit N] CLASS
help ref|Usage:
help version|Usage: vexo version
version --help|Usage: vexo version
--version -h|Usage: vexo version
help upgrade|Usage: vexo upgrade [--check] [--version V]
help help|VE-XO - MCP server and command line for Progress OpenEdge ABL projects
CASES
run help nosuch
[ "$status" = 2 ] || fail "help nosuch: status $status, want 2"
[ "$(head -1 "$tmp/err")" = 'unknown command "nosuch"' ] || fail "help nosuch: $(head -1 "$tmp/err")"
for words in class ref; do
  run $words --help
  [ "$status" = 0 ] || fail "$words --help: status $status"
  [ "$(grep -c "^  vexo $words " "$tmp/out")" -ge 2 ] || fail "$words --help: $(cat "$tmp/out")"
done

# An option of another word is refused, not ignored.
for words in "preprocess --types=x src/hello.p" "preprocess --limit 5 src/hello.p" \
  "status --share" "init --env dev" "class describe --openedge Greeter" "ref show --limit 3 FIND"; do
  run $words
  [ "$status" = 2 ] || fail "$words: status $status, want 2"
  head -1 "$tmp/err" | grep -q '^flag provided but not defined: ' || fail "$words: $(head -1 "$tmp/err")"
done

export XDG_CACHE_HOME="$tmp/cache"
# A wrong number of words is the command's error: status 1, whatever the command.
while IFS='|' read -r want message words; do
  run $words
  [ "$status" = "$want" ] || fail "$words: status $status, want $want"
  [ "$(cat "$tmp/err")" = "vexo: $message" ] || fail "$words: $(cat "$tmp/err")"
  [ -s "$tmp/out" ] && fail "$words: something on standard output"
done <<CASES
1|dependents takes one file or class name|dependents --project $tmp/sample a b
1|procedure takes one file|procedure --project $tmp/sample
1|run takes exactly one .p file|run --project $tmp/sample
1|usages takes one table, field, program, class or member|usages --project $tmp/sample
1|query takes one table|query --project $tmp/sample a b
1|class takes describe or search|class
1|class takes describe or search|class list
1|class describe takes one class name|class describe --project $tmp/sample --dlc $tmp/dlc
1|ref takes search, show or message|ref find x
1|ref show: nothing to look for|ref show
1|xref takes exactly one file|xref --project $tmp/sample a.p b.p
1|preprocess takes exactly one file|preprocess --project $tmp/sample
1|listing takes exactly one file|listing --project $tmp/sample a.p b.p
1|upgrade takes no argument|upgrade 1.2.0
1|--agent-rules takes true or false|init --project $tmp/sample --agent-rules=maybe
CASES

# A project folder that isn't there is every command's error, naming it; init makes nothing.
while IFS='|' read -r words args; do
  run $words --project "$tmp/typo" --dlc "$tmp/dlc" $args
  [ "$status" = 1 ] || fail "$words in a missing folder: status $status, want 1"
  [ "$(cat "$tmp/err")" = "vexo: project folder \"$tmp/typo\" does not exist" ] ||
    fail "$words in a missing folder: $(cat "$tmp/err")"
  [ -e "$tmp/typo" ] && fail "$words made the missing folder"
done <<'CASES'
status|
init|
show-config|
ssh-trust|
check-syntax|src/hello.p
preprocess|src/hello.p
xref|src/hello.p
listing|src/hello.p
dependents|src/hello.p
impact|src/hello.p
lint|src
usages|Greeter
query|Customer
web-routes|
class describe|Greeter
class search|Greeter
class-docs|
procedure|src/hello.p
ref search|FIND
ref show|FIND
ref message|468
run|src/hello.p
test|
CASES

# status reports every environment, but a name given must be one of them.
run status --project "$tmp/sample" --env nosuch
[ "$status" = 1 ] || fail "status --env nosuch: status $status, want 1"
[ "$(cat "$tmp/err")" = 'vexo: unknown environment "nosuch" (configured: dev)' ] ||
  fail "status --env nosuch: $(cat "$tmp/err")"
run status --project "$tmp/sample" --env dev
[ "$status" = 0 ] || fail "status --env dev: status $status: $(cat "$tmp/err")"

# The commands that make a session print every problem line and go on, error lines included.
printf 'zzz: 1\nenvironments:\n  dev:\n    default: yes\n' >"$tmp/sample/.vexo/config.yaml"
run check-syntax --project "$tmp/sample" --dlc "$tmp/dlc" src/hello.p
[ "$status" = 0 ] || fail "check-syntax with problem lines: status $status: $(cat "$tmp/err")"
[ "$(head -2 "$tmp/err")" = "$(printf '%s\n' 'warning: .vexo/config.yaml: unknown setting zzz, ignored' \
  'error: .vexo/config.yaml: environments.dev.default must be true or false')" ] ||
  fail "check-syntax with problem lines: $(cat "$tmp/err")"
grep -q '"success": true' "$tmp/out" || fail "check-syntax with problem lines: $(cat "$tmp/out")"
rm "$tmp/sample/.vexo/config.yaml"

# usages: a file whose compile kills OpenEdge is left out of the index and the build goes on; a
# build that fails is the command's error, never a partial answer.
cp "$tmp/sample/src/hello.p" "$tmp/sample/src/killer.p"
printf '{"crashOnCompile": "killer.p"}' >"$tmp/dlc/standin/faults.json"
VEXO_WORK_ROOT="$tmp/work1" run usages --project "$tmp/sample" --dlc "$tmp/dlc" Greeter
[ "$status" = 0 ] || fail "usages with a file that kills the compiler: status $status: $(cat "$tmp/err")"
grep -q '"src/killer.p: the OpenEdge session stopped while compiling it: ' "$tmp/out" ||
  fail "usages with a file that kills the compiler: $(cat "$tmp/out")"
grep -q '"state": "ready"' "$tmp/out" || fail "usages after its build: $(cat "$tmp/out")"
printf '{"stopOn": "compile"}' >"$tmp/dlc/standin/faults.json"
VEXO_WORK_ROOT="$tmp/work2" run usages --project "$tmp/sample" --dlc "$tmp/dlc" Greeter
[ "$status" = 1 ] || fail "usages whose build fails: status $status, want 1"
grep -q '^vexo: building the usage index: ' "$tmp/err" || fail "usages whose build fails: $(cat "$tmp/err")"
grep -q 'waitSeconds' "$tmp/out" "$tmp/err" && fail "usages whose build fails speaks of waitSeconds"
rm -f "$tmp/dlc/standin/faults.json" "$tmp/sample/src/killer.p"

# An option after the words would be taken for a word: every command refuses it.
for words in "class search Http Client --limit 5" "dependents src/hello.p --limit=3" \
  "check-syntax src/hello.p --env dev"; do
  option=$(printf '%s\n' $words | grep -e '^--' | sed 's/=.*//')
  run $words
  [ "$status" = 2 ] || fail "$words: status $status, want 2"
  head -1 "$tmp/err" | grep -qx -- "options go before the words: $option" ||
    fail "$words: $(head -1 "$tmp/err")"
done

# --dlc is taken by every command word that takes --project.
export XDG_CACHE_HOME="$tmp/cache"
for words in "dependents src/hello.p" "procedure src/hello.p" "web-routes --follow"; do
  run ${words%% *} --project "$tmp/sample" --dlc "$tmp/dlc" ${words#* }
  [ "$status" = 0 ] || fail "$words with --dlc: status $status: $(head -1 "$tmp/err")"
done

# A class's members come a page at a time, as the tool gives them.
run class describe --project "$tmp/sample" --dlc "$tmp/dlc" --limit 1 --offset 1 Greeter
[ "$status" = 0 ] || fail "class describe --offset 1: status $status: $(cat "$tmp/err")"
grep -q '"members": \[\]' "$tmp/out" && grep -q '"total": 1' "$tmp/out" &&
  grep -q '"offset": 1' "$tmp/out" || fail "class describe --offset 1: $(cat "$tmp/out")"
run class describe --project "$tmp/sample" --dlc "$tmp/dlc" --limit 1 Greeter
grep -q '"name": "Greet"' "$tmp/out" && ! grep -q nextOffset "$tmp/out" ||
  fail "class describe --limit 1: $(cat "$tmp/out")"

# The empty search's note names the command line's option.
run class search --project "$tmp/sample" --dlc "$tmp/dlc" Nothingsuch
grep -q "weren't searched: add --openedge.\"" "$tmp/out" || fail "empty class search: $(cat "$tmp/out")"
# A search with --openedge says why OpenEdge's library classes are missing, as the tool does.
printf 'common: {adeSource: gone}\n' >"$tmp/sample/.vexo/config.yaml"
run class search --project "$tmp/sample" --dlc "$tmp/dlc" --openedge ClientBuilder
[ "$status" = 0 ] || fail "class search without the library: status $status: $(cat "$tmp/err")"
grep -A1 '"problems": \[' "$tmp/out" | grep -q '"adeSource .*/sample/gone: not a folder"' ||
  fail "class search without the library: $(cat "$tmp/out")"
rm "$tmp/sample/.vexo/config.yaml"

# A message search that finds nothing writes its empty list as null; one that finds a message
# lists it.
run ref message --project "$tmp/sample" --dlc "$tmp/dlc" zzqx nothingsuch
[ "$status" = 0 ] || fail "ref message without a hit: status $status: $(cat "$tmp/err")"
grep -q '"messages": null' "$tmp/out" || fail "ref message without a hit: $(cat "$tmp/out")"
run ref message --project "$tmp/sample" --dlc "$tmp/dlc" 999999
grep -q '"messages": null' "$tmp/out" || fail "ref message of a missing number: $(cat "$tmp/out")"
grep -q '"missing": \[' "$tmp/out" || fail "ref message of a missing number: $(cat "$tmp/out")"
# A number is listed as often as it is given; one also written in parentheses is one number.
while IFS='|' read -r words times; do
  run ref message --project "$tmp/sample" --dlc "$tmp/dlc" $words
  [ "$(grep -c '"number": 468' "$tmp/out")" = "$times" ] || fail "ref message $words: $(cat "$tmp/out")"
done <<'CASES'
468 468|2
468 (468)|1
error x (468) y (468)|2
CASES

# The reference names the help file this call read, not the one that filled the cache.
cp -r "$tmp/dlc" "$tmp/dlc2"
run ref search --project "$tmp/sample" --dlc "$tmp/dlc" FIND
run ref search --project "$tmp/sample" --dlc "$tmp/dlc2" FIND
grep -q "\"from\": \"$tmp/dlc2/prohelp/lgrfeng.chm\"" "$tmp/out" ||
  fail "ref search names another help file: $(grep '"from"' "$tmp/out")"
rm -rf "$tmp/dlc2"

# The sample's own ABLUnit tests, and a test root that is not there.
run test --project "$tmp/sample" --dlc "$tmp/dlc" --list
[ "$status" = 0 ] || fail "test --list: status $status: $(cat "$tmp/err")"
grep -q '"file": "tests/GreeterTest.cls"' "$tmp/out" || fail "test --list: $(cat "$tmp/out")"
grep -q '"file": "tests/hello_test.p"' "$tmp/out" || fail "test --list: $(cat "$tmp/out")"
run test --project "$tmp/sample" --dlc "$tmp/dlc"
[ "$status" = 0 ] || fail "test: status $status: $(cat "$tmp/err")"
grep -q '"passed": 3' "$tmp/out" || fail "test: $(cat "$tmp/out")"
mv "$tmp/sample/tests" "$tmp/tests"
run test --project "$tmp/sample" --dlc "$tmp/dlc" --list
[ "$(cat "$tmp/err")" = 'vexo: testRoots entry "tests": no such folder' ] ||
  fail "test --list without its root: $(cat "$tmp/err")"
mv "$tmp/tests" "$tmp/sample/tests"

"$vexo" stdio --project "$tmp/sample" </dev/null >"$tmp/out" 2>"$tmp/err"
status=$?
[ "$status" = 0 ] || fail "stdio with its input closed at once: status $status: $(cat "$tmp/err")"
[ -s "$tmp/out" ] && fail "stdio with no request wrote to standard output"

# The server sweeps what killed runs left in the temporary folder as it starts: a run folder of
# a process that is gone, with its request, and a test-run folder without a process id that
# nobody has touched for two days. A live process's folder stays.
mkdir -p "$tmp/tmpdir/vexo-4194303-aB3dE9" "$tmp/tmpdir/vexo-tests-Zx81Qa" "$tmp/tmpdir/vexo-$$-LiVe42"
echo '{"password": "-P secret"}' >"$tmp/tmpdir/vexo-4194303-aB3dE9/request.json"
touch -d '2 days ago' "$tmp/tmpdir/vexo-tests-Zx81Qa"
python3 - "$vexo" "$tmp/sample" "$tmp/tmpdir" "$$" >"$tmp/sweep" 2>&1 <<'PY' || fail "stdio sweeps at its start: $(cat "$tmp/sweep")"
import os, subprocess, sys, time
vexo, project, tmpdir, live = sys.argv[1:5]
p = subprocess.Popen([vexo, "stdio", "--project", project], stdin=subprocess.PIPE,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     env=dict(os.environ, TMPDIR=tmpdir))
gone = lambda name: not os.path.exists(os.path.join(tmpdir, name))
deadline = time.time() + 120  # only a guard: the sweep comes with the server's start
while time.time() < deadline and not (gone("vexo-4194303-aB3dE9") and gone("vexo-tests-Zx81Qa")):
    time.sleep(0.1)
p.stdin.close()
p.wait(30)
assert gone("vexo-4194303-aB3dE9"), "the dead process's run folder is still there"
assert gone("vexo-tests-Zx81Qa"), "the untouched test-run folder is still there"
assert not gone("vexo-%s-LiVe42" % live), "a live process's folder went"
PY

# Whether the stand-in's request log shows a compile of slow.p begun: the scripts below signal
# only once it has.
cat >"$tmp/compile_log.py" <<'PY'
import json
def compiling(log):
    try:
        with open(log, encoding="utf-8") as f:
            return any("slow.p" in json.dumps(json.loads(l).get("request", {}).get("files", []))
                       for l in f)
    except OSError:
        return False
PY

# A terminate signal while a slow call runs: the call finishes within the grace, the server ends
# with status 1 and the stop's error. The compile lasts until the server has refused a request as
# it shuts down.
rm -f "$tmp/go"
printf '{"requestLog": "%s"}' "$tmp/requests.jsonl" >"$tmp/dlc/standin/faults.json"
PYTHONPATH="$tmp" python3 - "$vexo" "$tmp/sample" "$tmp/dlc" "$tmp/go" "$tmp/requests.jsonl" >"$tmp/sigterm" 2>&1 <<'PY' || fail "stdio and SIGTERM: $(cat "$tmp/sigterm")"
import json, os, signal, subprocess, sys, time
from compile_log import compiling
vexo, project, dlc, go, log = sys.argv[1:6]
p = subprocess.Popen([vexo, "stdio", "--project", project, "--dlc", dlc],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
def send(m):
    p.stdin.write(json.dumps(m) + "\n")
    p.stdin.flush()
send({"jsonrpc": "2.0", "id": 1, "method": "initialize",
      "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "t", "version": "1"}}})
assert json.loads(p.stdout.readline())["id"] == 1
send({"jsonrpc": "2.0", "method": "notifications/initialized"})
send({"jsonrpc": "2.0", "id": 2, "method": "tools/call",
      "params": {"name": "vexo-check-syntax", "arguments": {"files": ["src/slow.p"]}}})
deadline = time.time() + 120  # only a guard: the compile starts in a worker of its own
while not compiling(log):
    assert time.time() < deadline, "the compile never started"
    time.sleep(0.05)
p.send_signal(signal.SIGTERM)
# The signal is seen by a thread of its own: until then pings are answered.
for n in range(3, 3000):
    send({"jsonrpc": "2.0", "id": n, "method": "ping"})
    m = json.loads(p.stdout.readline())
    assert m["id"] == n, m
    if "error" in m:
        break
    time.sleep(0.02)
assert m["error"]["message"] == "VE-XO is shutting down", m
open(go, "w").close()
answer = json.loads(p.stdout.readline())
assert answer["result"]["structuredContent"]["success"] is True, answer
p.stdin.close()
err = p.stderr.read()
assert p.wait(60) == 1, p.returncode
assert err.endswith("vexo: context canceled\n"), err
PY
rm -f "$tmp/dlc/standin/faults.json"
touch "$tmp/go"

# A command held up past a signal is ended after the grace, as a cancelled one: status 1, the
# cancellation's error, and no OpenEdge process left. usages takes no context, and its index build
# waits for slow.p's compile, which waits for good.
rm -f "$tmp/go"
for sig in TERM INT; do
  rm -f "$tmp/requests.jsonl"
  printf '{"requestLog": "%s"}' "$tmp/requests.jsonl" >"$tmp/dlc/standin/faults.json"
  PYTHONPATH="$tmp" VEXO_WORK_ROOT="$tmp/work-$sig" python3 - "$vexo" "$tmp/sample" "$tmp/dlc" "$tmp/requests.jsonl" "$sig" \
    >"$tmp/held" 2>&1 <<'PY' || fail "usages held up past SIG$sig: $(cat "$tmp/held")"
import json, os, signal, subprocess, sys, time
from compile_log import compiling
vexo, project, dlc, log, sig = sys.argv[1:6]
def alive(pid):
    try:
        with open("/proc/%s/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False
def standins():  # the OpenEdge processes running now, this script left out
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if pid != str(os.getpid()) and dlc.encode() in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found
p = subprocess.Popen([vexo, "usages", "--project", project, "--dlc", dlc, "Greeter"],
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
deadline = time.time() + 120  # only a guard: the build starts its compiles first
while not compiling(log):
    assert time.time() < deadline and p.poll() is None, "the compile never started"
    time.sleep(0.05)
running = standins()
assert running, "no OpenEdge process runs the compile"
p.send_signal(getattr(signal, "SIG" + sig))
try:
    out, err = p.communicate(timeout=60)  # only a guard: the compile would wait for good
except subprocess.TimeoutExpired:
    p.kill()
    raise AssertionError("still running a minute after the signal")
assert p.returncode == 1, (p.returncode, err)
assert err.endswith("vexo: context canceled\n"), err
deadline = time.time() + 30  # only a guard: the kill is on its way
while any(map(alive, running)):
    assert time.time() < deadline, "OpenEdge processes outlived the command: %s" % running
    time.sleep(0.05)
PY
done
rm -f "$tmp/dlc/standin/faults.json"
touch "$tmp/go"

# A source root that a committed link leads out of the project: a caller may name its files only
# when the user's own configuration file sets the folder it leads to (the root `ext` is a place
# in the project, whoever sets it) or the user trusts the project, whatever
# the command, which says what trust took from the environment, then the remedy once. Each case:
# the command, the start of its refusal when a file of the project sets the root, and whether it
# starts OpenEdge (which an untrusted project doesn't get, whoever sets the root: such a command
# prints the gate's refusal alone).
mkdir -p "$tmp/linked/src" "$tmp/elsewhere" "$tmp/config/vexo"
printf 'RUN ext-lib.p.\n' >"$tmp/linked/src/main.p"
printf '/* the library */\nMESSAGE "lib".\n' >"$tmp/elsewhere/ext-lib.p"
ln -s "$tmp/elsewhere" "$tmp/linked/ext"
roots='common:\n  sourceRoots: [{path: src}, {path: ext}]\n'
users_roots='common:\n  sourceRoots: [{path: src}, {path: ext}, {path: ../elsewhere}]\n'
remedy="add this project to trustedProjects in the user configuration file ($tmp/config/vexo/config.yaml) if you trust its files"
note="(ext lies outside the project, which isn't trusted: a folder outside it counts only when a file that speaks for you sets it; $remedy)"
gate="vexo: the project isn't trusted, so VE-XO starts no OpenEdge session for it: $remedy"
export XDG_CONFIG_HOME="$tmp/config"
while IFS='|' read -r word refusal openedge; do
  printf "$roots" >"$tmp/linked/.vexo.yaml"
  rm -f "$tmp/config/vexo/config.yaml"
  run $word --project "$tmp/linked" --dlc "$tmp/dlc" ext/ext-lib.p
  [ "$status" = 1 ] || fail "$word, root from the project's file: status $status, want 1"
  if [ -n "$openedge" ]; then
    [ "$(cat "$tmp/err")" = "$gate" ] || fail "$word, root from the project's file: $(cat "$tmp/err")"
  else
    grep -qF -- "vexo: ext/ext-lib.p is $refusal" "$tmp/err" || fail "$word, root from the project's file: $(cat "$tmp/err")"
    [ "$(head -2 "$tmp/err")" = "$(printf '%s\n' "warning: sourceRoots[ext].path ext, set by a project file (.vexo.yaml (common)), is skipped: it lies outside the project, which isn't trusted, so no tool reads a file in it (a folder outside it counts only when a file that speaks for you sets it)" "warning: the project isn't trusted: $remedy")" ] ||
      fail "$word, root from the project's file, says what trust took, then the remedy: $(cat "$tmp/err")"
  fi
  printf 'common: {}\n' >"$tmp/linked/.vexo.yaml"
  # The user's own `ext` is a place in the project, which the project's link decides.
  printf "$roots" >"$tmp/config/vexo/config.yaml"
  run $word --project "$tmp/linked" --dlc "$tmp/dlc" ext/ext-lib.p
  [ "$status" = 1 ] || fail "$word, ext from the user's file: status $status, want 1"
  # The folder it leads to, set by the user's file, counts.
  printf "$users_roots" >"$tmp/config/vexo/config.yaml"
  run $word --project "$tmp/linked" --dlc "$tmp/dlc" ext/ext-lib.p
  if [ -n "$openedge" ]; then
    # The root counts, but the project isn't trusted: no OpenEdge session starts for it.
    [ "$status" = 1 ] && grep -qF -- "VE-XO starts no OpenEdge session for it" "$tmp/err" || fail "$word, root from the user's file: status $status: $(cat "$tmp/err")"
  else
    [ "$status" = 0 ] || fail "$word, root from the user's file: status $status: $(cat "$tmp/err")"
  fi
  printf "$roots" >"$tmp/linked/.vexo.yaml"
  printf 'trustedProjects: [%s]\n' "$tmp/linked" >"$tmp/config/vexo/config.yaml"
  run $word --project "$tmp/linked" --dlc "$tmp/dlc" ext/ext-lib.p
  [ "$status" = 0 ] || fail "$word, root from a trusted project's file: status $status: $(cat "$tmp/err")"
  ! grep -qF -- "is skipped" "$tmp/err" || fail "$word, root from a trusted project's file: $(cat "$tmp/err")"
done <<CASES
dependents|outside the project $note|
check-syntax|outside the project's source roots $note|openedge
preprocess|outside the project's source roots $note|openedge
lint|outside the project $note|openedge
procedure|outside the project $note|
impact|outside the project $note|openedge
CASES
unset XDG_CONFIG_HOME

# A repository's own .vexo/config.yaml that allows runs: vexo run honours it only once the user
# trusts the project, however git holds the file, and refuses a .vexo that is a link as the MCP
# tools do, trusted or not. Each case: how the repository holds the file, and what an untrusted
# and a trusted run print on standard error (empty: the program runs).
commit() { git -c user.name=t -c user.email=t@t -c commit.gpgsign=false commit -qm c; }
lay() {  # lay CASE DIR: the repository, with the file where CASE puts it
  rm -rf "$tmp/repos" && mkdir -p "$2/src"
  printf 'MESSAGE "CLONE-RUN-OUTPUT".\n' >"$2/src/r.p"
  allows='common:\n  policy: {run: true}\n  runnableRoots: [src]\n'
  case $1 in
  link) mkdir -p "$2/conf/vexo" && printf "$allows" >"$2/conf/vexo/config.yaml" && ln -s conf/vexo "$2/.vexo" ;;
  *) mkdir -p "$2/.vexo" && printf "$allows" >"$2/.vexo/config.yaml" ;;
  esac
  case $1 in
  ignored) printf '*\n' >"$2/.vexo/.gitignore" && git -C "$2" init -q && git -C "$2" add -A && (cd "$2" && commit) ;;
  link) git -C "$2" init -q && git -C "$2" add -A && (cd "$2" && commit) ;;
  submodule) (cd "$2/.vexo" && git init -q && git add -A && commit) && git -C "$2" init -q && git -C "$2" add -A 2>/dev/null && (cd "$2" && commit) ;;
  enclosing) git -C "$tmp/repos" init -q ;;
  esac
}
export XDG_CONFIG_HOME="$tmp/config"
while IFS='|' read -r kind untrusted trusted; do
  dir="$tmp/repos/proj"
  [ "$kind" = enclosing ] && dir="$tmp/repos/proj/app"
  for trust in no yes; do
    lay "$kind" "$dir"
    rm -f "$tmp/config/vexo/config.yaml"
    want=$untrusted
    [ $trust = yes ] && printf 'trustedProjects: [%s]\n' "$dir" >"$tmp/config/vexo/config.yaml" && want=$trusted
    run run --project "$dir" --dlc "$tmp/dlc" src/r.p
    if [ -z "$want" ]; then
      [ "$status" = 0 ] && grep -q CLONE-RUN-OUTPUT "$tmp/out" || fail "run, $kind, trusted $trust: status $status: $(cat "$tmp/err")"
    else
      [ "$status" = 1 ] || fail "run, $kind, trusted $trust: status $status, want 1"
      grep -qF -- "$want" "$tmp/err" || fail "run, $kind, trusted $trust: $(cat "$tmp/err")"
      grep -q CLONE-RUN-OUTPUT "$tmp/out" && fail "run, $kind, trusted $trust: the program ran"
    fi
  done
done <<'CASES'
link|vexo: .vexo is a symbolic link (to "conf/vexo")|vexo: .vexo is a symbolic link (to "conf/vexo")
ignored|so VE-XO starts no OpenEdge session for it: add this project to trustedProjects|
submodule|so VE-XO starts no OpenEdge session for it: add this project to trustedProjects|
enclosing|so VE-XO starts no OpenEdge session for it: add this project to trustedProjects|
CASES

# No OpenEdge client starts for a project the user hasn't trusted, whatever the command and even
# with the user's own installation: one refusal in the command line's words (no name of the MCP
# server's tools), with the remedy and the user's file; status says it too. Trusted, the same
# command runs.
cp -r "$source_dir/demo/sample" "$tmp/untrusted"
refusal="vexo: the project isn't trusted, so VE-XO starts no OpenEdge session for it: add this project to trustedProjects in the user configuration file ($tmp/config/vexo/config.yaml) if you trust its files"
while IFS='|' read -r word file; do
  rm -f "$tmp/config/vexo/config.yaml"
  run $word --project "$tmp/untrusted" --dlc "$tmp/dlc" $file
  [ "$status" = 1 ] || fail "$word, untrusted: status $status, want 1: $(cat "$tmp/err")"
  [ "$(cat "$tmp/err")" = "$refusal" ] || fail "$word, untrusted: $(cat "$tmp/err")"
  printf 'trustedProjects: [%s]\n' "$tmp/untrusted" >"$tmp/config/vexo/config.yaml"
  run $word --project "$tmp/untrusted" --dlc "$tmp/dlc" $file
  [ "$status" = 0 ] || fail "$word, trusted: status $status: $(cat "$tmp/err")"
done <<'CASES'
check-syntax|src/hello.p
xref|src/hello.p
listing|src/hello.p
preprocess|src/hello.p
run|src/hello.p
test|
usages|hello
CASES
# A built-in class that no OpenEdge session describes in an untrusted project: its reference
# entry, and why, in the command line's words. Trusted, OpenEdge describes it.
rm -f "$tmp/config/vexo/config.yaml"
run class describe --project "$tmp/untrusted" --dlc "$tmp/dlc" Progress.Lang.Object
[ "$status" = 0 ] || fail "class describe of a built-in class, untrusted: status $status: $(cat "$tmp/err")"
grep -q '"title": "Progress.Lang.Object class"' "$tmp/out" || fail "class describe, untrusted: no entry: $(cat "$tmp/out")"
grep -q 'entry; vexo ref show [^ ]* prints all of it' "$tmp/out" || fail "class describe, untrusted: no word on the rest: $(cat "$tmp/out")"
grep -q "members and signatures needs an OpenEdge session, and the project isn't trusted" "$tmp/out" ||
  fail "class describe, untrusted: no word on trust: $(cat "$tmp/out")"
grep -q 'vexo-' "$tmp/out" && fail "class describe, untrusted: names an MCP tool: $(cat "$tmp/out")"
printf 'trustedProjects: [%s]\n' "$tmp/untrusted" >"$tmp/config/vexo/config.yaml"
run class describe --project "$tmp/untrusted" --dlc "$tmp/dlc" Progress.Lang.Object
[ "$status" = 0 ] || fail "class describe of a built-in class, trusted: status $status: $(cat "$tmp/err")"
grep -q '"source": "reflection"' "$tmp/out" || fail "class describe, trusted: $(cat "$tmp/out")"
# The ABL reference of a project that asks for another release: untrusted, the user's installation
# answers; trusted, the project's release holds, and the error names the user's dlc setting as it
# is written, not the folder in the variable.
mkdir -p "$tmp/release"
printf 'common:\n  oeVersion: "11.7"\n' >"$tmp/release/.vexo.yaml"
for trust in no yes; do
  printf 'common: {dlc: "${env:VEXO_TEST_DLC}"}\n' >"$tmp/config/vexo/config.yaml"
  [ $trust = yes ] && printf 'trustedProjects: [%s]\n' "$tmp/release" >>"$tmp/config/vexo/config.yaml"
  VEXO_TEST_DLC="$tmp/dlc" run ref search --project "$tmp/release" FIND
  if [ $trust = no ]; then
    [ "$status" = 0 ] && grep -q '"find-statement"' "$tmp/out" || fail "ref search, another release, untrusted: status $status: $(cat "$tmp/err")"
  else
    [ "$status" = 1 ] || fail "ref search, another release, trusted: status $status, want 1"
    grep -qF 'dlc setting ${env:VEXO_TEST_DLC} is OpenEdge 12.8.3, but the environment requires 11.7 (oeVersion)' "$tmp/err" &&
      ! grep -qF "$tmp/dlc" "$tmp/err" || fail "ref search, another release, trusted: $(cat "$tmp/err")"
  fi
done
unset XDG_CONFIG_HOME

# mcp PROJECT TOOL ARGUMENTS: one call of the MCP server started in the project, its answer's text
# in $tmp/out and status 1 when the answer is an error. The input stays open until the answer is
# in.
mcp() {
  python3 - "$vexo" "$@" >"$tmp/out" 2>"$tmp/err" <<'PY'
import json, subprocess, sys
vexo, project, tool, args = sys.argv[1:5]
p = subprocess.Popen([vexo, "stdio", "--project", project], stdin=subprocess.PIPE,
                     stdout=subprocess.PIPE, text=True)
def send(m):
    p.stdin.write(json.dumps(m) + "\n")
    p.stdin.flush()
send({"jsonrpc": "2.0", "id": 1, "method": "initialize",
      "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "t", "version": "1"}}})
p.stdout.readline()
send({"jsonrpc": "2.0", "method": "notifications/initialized"})
send({"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": tool, "arguments": json.loads(args)}})
answer = json.loads(p.stdout.readline())["result"]
p.stdin.close()
p.wait(60)
print("\n".join(c.get("text", "") for c in answer["content"]))
sys.exit(1 if answer.get("isError") else 0)
PY
  status=$?
}

# The untrusted project's answers, each in the words of the interface that prints it: the command
# line names its commands and options (and a tool of the MCP server only where it has no command),
# an MCP tool the tools and their arguments. A test root outside the project is left out of the
# listing and the others are listed; a command that needs OpenEdge says the gate's refusal alone,
# before its own arguments are looked at; status offers no schema refresh, which would be refused; ssh-trust reads the key of a host that the user's own file
# names, and refuses a host that the project's file names. Each case: the interface, the command
# (--project and --dlc in place of the @) or the tool with its arguments, the status, a text of
# the answer and a text it must not hold.
cat >"$tmp/untrusted/.vexo.yaml" <<'YAML'
defaultEnvironment: dev
environments:
  dev:
    sourceRoots: [{path: src}]
    propath: [src, tests]
    testRoots: [tests, ../shared-tests]
    databases: [{name: sports, connect: -db sports -H dbhost -S 5000}]
  far:
    runtime: ssh
    ssh: {host: 127.0.0.1, port: 1}
YAML
mkdir -p "$tmp/shared-tests" "$tmp/config/vexo"
cp "$tmp/untrusted/tests/hello_test.p" "$tmp/shared-tests/shared_test.p"
printf 'environments:\n  near:\n    runtime: ssh\n    ssh: {host: 127.0.0.1, port: 1}\n' >"$tmp/config/vexo/config.yaml"
export XDG_CONFIG_HOME="$tmp/config"
while IFS='|' read -r via call want_status want lacks; do
  if [ "$via" = cli ]; then
    run ${call/@/--project $tmp/untrusted --dlc $tmp/dlc}
  else
    read -r tool arguments <<<"$call"
    mcp "$tmp/untrusted" "$tool" "${arguments:-"{}"}"
  fi
  answer=$(cat "$tmp/out" "$tmp/err")
  [ "$status" = "$want_status" ] || fail "$via $call, untrusted: status $status, want $want_status: $answer"
  grep -qF -- "$want" <<<"$answer" || fail "$via $call, untrusted: $answer"
  [ -n "$lacks" ] && grep -qF -- "$lacks" <<<"$answer" && fail "$via $call, untrusted, holds $lacks: $answer"
  [ "$via" = cli ] && sed 's/the MCP tool vexo-//g' <<<"$answer" | grep -q 'vexo-[a-z]' &&
    fail "$via $call, untrusted, names an MCP tool: $answer"
done <<'CASES'
cli|test @ --list|0|"file": "tests/hello_test.p"|shared_test.p
mcp|vexo-list-tests|0|"file":"tests/hello_test.p"|shared_test.p
cli|lint @ --changed|1|vexo: the project isn't trusted, so VE-XO starts no OpenEdge session for it: add this project to trustedProjects|shared-tests
mcp|vexo-lint {"changed": true}|1|give the files or folders to lint instead ('files'); add this project to trustedProjects|
cli|web-routes @|0|VE-XO runs no git in it (a repository's own git configuration can name programs that git runs): the folders git ignores aren't known, so their route files are read too; add this project to trustedProjects|
mcp|vexo-check-impact {"since": "main"}|1|give the changed files instead ('files'); add this project to trustedProjects|
cli|procedure @ src/app/Greeter.cls|1|vexo: src/app/Greeter.cls is a class: use vexo class describe|
mcp|vexo-procedure-describe {"file": "src/app/Greeter.cls"}|1|src/app/Greeter.cls is a class: use vexo-class-describe|
cli|status @|0|"environment dev, database sports: no schema: set schemaFile (a .df file) for this database (a dump needs an OpenEdge session, and the project isn't trusted|refresh-schema
mcp|vexo-status|0|"environment dev, database sports: no schema: set schemaFile (a .df file) for this database (a dump needs an OpenEdge session, and the project isn't trusted|refresh-schema
cli|status @|0|"environment far needs: sourceRoots (or propath): where the ABL source is; vexo init detects them"|
cli|show-config @|0|the file documenting the classes of a PROPATH folder (vexo class-docs writes it)"|
mcp|vexo-show-config|0|the file documenting the classes of a PROPATH folder (vexo-refresh-class-docs writes it)"|
cli|class search @ Nothingsuch|0|OpenEdge's library classes weren't searched: add --openedge."|
mcp|vexo-class-search {"query": "Nothingsuch"}|0|OpenEdge's library classes weren't searched: add 'openedge'."|
cli|ssh-trust @ --env far|1|vexo: environment "far": ssh.host 127.0.0.1, set by a project file (.vexo.yaml (environments.far)), isn't used: the project isn't trusted|
cli|ssh-trust @ --env near|1|vexo: dial tcp 127.0.0.1:1: |trustedProjects
CASES
# The command line speaks to the person at it: how to trust the project once per output (the
# report's trust note and its environments' refusals leave it to the trust step), and no word
# meant for an agent. init names its option as the command line spells it.
for call in status 'status --check' init; do
  run $call --project "$tmp/untrusted" --dlc "$tmp/dlc"
  answer=$(cat "$tmp/out" "$tmp/err")
  [ "$status" = 0 ] || fail "$call, untrusted: status $status: $answer"
  said=$(grep -o trustedProjects <<<"$answer" | wc -l)
  [ "$said" = 1 ] || fail "$call, untrusted: how to trust it is said $said times: $answer"
  grep -q "if you trust its files, add the line trustedProjects: \['$tmp/untrusted'\] to your user configuration file" <<<"$answer" ||
    fail "$call, untrusted: no trust step for the person: $answer"
  grep -qF -e 'tell the user' -e "Don't edit" <<<"$answer" && fail "$call, untrusted, speaks to an agent: $answer"
  [ "$call" = init ] && grep -qF -e 'offer' -e 'ask the user' <<<"$answer" && fail "init speaks to an agent: $answer"
done
mkdir "$tmp/bare"
run init --project "$tmp/bare" --pf none.pf
[ "$status" = 1 ] && [ "$(cat "$tmp/err")" = "vexo: --pf none.pf: not found in the project" ] ||
  fail "init --pf of a missing file: status $status: $(cat "$tmp/err")"

# An allocation that fails ends a command with one error line and status 1, as the server answers
# a call, not with a core. The address space is limited to the least (in steps of 16 MB) in which
# the status of a project with a small schema runs; the schema then grows by more than a step. A
# build with AddressSanitizer doesn't start under such a limit and ends on a failed allocation by
# design: it skips this.
mkdir -p "$tmp/large/src"
printf 'environments:\n  dev:\n    sourceRoots: [{path: src}]\n    databases: [{name: app, schemaFile: app.df}]\n' >"$tmp/large/.vexo.yaml"
# write_df TABLES: a schema of tables of 100 fields each
write_df() {
  awk -v n="$1" 'BEGIN { for (t = 0; t < n; t++) { printf "ADD TABLE \"t%d\"\n\n", t
    for (f = 0; f < 100; f++) printf "ADD FIELD \"f%d\" OF \"t%d\" AS character\n  FORMAT \"x(8)\"\n  ORDER %d\n\n", f, t, f * 10 } }' >"$tmp/large/app.df"
}
# limited KB ARGS...: runs vexo with ARGS in that much address space; sets status, $tmp/out, $tmp/err
# (where the subshell, not this script, tells of a process that a signal ended)
limited() { (ulimit -c 0 -v "$1" && shift && "$vexo" "$@"; exit $?) >"$tmp/out" 2>"$tmp/err"; status=$?; }
if limited 1048576 version && [ "$status" = 0 ]; then
  write_df 1
  limit=
  for kb in $(seq 16384 16384 1048576); do
    limited "$kb" status --project "$tmp/large"
    if [ "$status" = 0 ]; then limit=$kb && break; fi
  done
  write_df 2000
  limited "${limit:-16384}" status --project "$tmp/large"
  [ -n "$limit" ] && [ "$status" = 1 ] && [ "$(wc -l <"$tmp/err")" = 1 ] &&
    [ "$(cat "$tmp/err")" = "vexo: status failed: std::bad_alloc" ] ||
    fail "status of a schema past the memory limit (${limit:-none} KB): status $status: $(head -c 600 "$tmp/err")"
fi

# A start that fails names what times each step in the command line's words.
cp -r "$tmp/dlc" "$tmp/dlc-broken"
printf '{"exitAtStart": true}' >"$tmp/dlc-broken/standin/faults.json"
printf 'trustedProjects: [%s]\n' "$tmp/sample" >"$tmp/config/vexo/config.yaml"
run check-syntax --project "$tmp/sample" --dlc "$tmp/dlc-broken" src/hello.p
[ "$status" = 1 ] || fail "check-syntax whose session can't start: status $status, want 1"
[ "$(tail -1 "$tmp/err")" = "OpenEdge session: none could start. VE-XO tries again on the next request, but this needs fixing first: vexo status --check times each step." ] ||
  fail "check-syntax whose session can't start: $(cat "$tmp/err")"
unset XDG_CONFIG_HOME

echo "$([ $failures = 0 ] && echo 1 || echo 0) passed, $failures failed"
[ $failures = 0 ]
