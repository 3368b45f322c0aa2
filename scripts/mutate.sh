#!/usr/bin/env bash
# scripts/mutate.sh [-n LIMIT] [-f REGEX] [-a] [-W] [-l] [-s FIRST] [-i IDS] [-j CLONES]
#                   [BASE | BASE..COMMIT]
#
# A mutation run: makes small faults mechanically on the lines of src/ that
# changed since BASE, and for each one builds the program and runs the tests
# that can see it, in clones of HEAD of their own (the checkout is never
# touched). A fault no test notices (a survivor) points at a missing test,
# or at a change that makes no difference.
#
#   BASE       the commit to compare HEAD with (default: where HEAD left main,
#              or HEAD~1 on main itself); BASE..COMMIT mutates COMMIT, on the
#              lines it changed since BASE (a change as it was made)
#   -n LIMIT   at most LIMIT faults, spread evenly over all that were made
#   -f REGEX   only the files of src/ whose path matches REGEX (grep -E)
#   -a         every line of those files, not only the changed ones
#   -W         leave out the Windows-only files (*_win32.cpp)
#   -l         list the faults only; build and run nothing
#   -s FIRST   begin at fault FIRST of the list (to go on with a run cut short)
#   -i IDS     only the faults numbered IDS of the list (comma-separated: to
#              run again those that timed out, say)
#   -j CLONES  run CLONES faults at once, each in a clone of its own; each
#              clone builds and runs its tests CPUs/CLONES at a time (at
#              least one), so that the machine is not loaded past its CPUs
#
# A fault in a file both systems build is built with the debug preset and
# run against the suite without the Wine tests; one in a Windows-only file
# (*_win32.cpp) is built into the Windows program (windows-release) and run
# against the Wine tests alone (the debug preset set up with it as
# DRAFT2SRT_WINDOWS_EXE, in a Wine prefix of the run's own). The suite is
# ended at the first failing test, or at the first that runs past its time
# limit: then the fault has "timed out", neither killed nor a survivor, to
# be run again with fewer clones (a loaded machine) or looked at (a hang).
#
# The faults: a relational operator shifted by one (< and <=, > and >=) or
# flipped (== and !=), && and || swapped, a condition of an if or a while
# negated, a ! dropped, continue and break swapped, a call or an assignment
# dropped, a whole constant one more and one less, a bit mask with its
# highest bit cleared.
#
# Prints each survivor and each fault that timed out with its place, its
# kind and its line before and after, and last "killed K/N (not built B,
# timed out T)": N counts the faults killed or survived. About a minute or
# two per fault and clone. A tool to find missing tests: its ratio is no
# target and nothing checks it.
set -u
limit=0 filter='' all=0 list=0 first=1 ids='' clones=1 windows_files=1
while getopts 'n:f:aWls:i:j:' o; do
  case $o in
    s) first=$OPTARG ;;
    i) ids=$OPTARG ;;
    j) clones=$OPTARG ;;
    W) windows_files=0 ;;
    n) limit=$OPTARG ;;
    f) filter=$OPTARG ;;
    a) all=1 ;;
    l) list=1 ;;
    *) sed -n '2,46p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
cd "$(git rev-parse --show-toplevel)" || exit 1
head=$(git rev-parse HEAD) || exit 1
if [[ $# -ge 1 && $1 == *..* ]]; then
  base=${1%%..*} head=$(git rev-parse --verify "${1#*..}^{commit}") || exit 1
elif [[ $# -ge 1 ]]; then
  base=$1
elif git rev-parse -q --verify main >/dev/null && [[ $(git rev-parse main) != "$head" ]]; then
  base=$(git merge-base main HEAD)
else
  base=HEAD~1
fi
base=$(git rev-parse --verify "$base^{commit}") || exit 1

work=${TMPDIR:-/tmp}/mutate/$(git rev-parse --short "$head")
mkdir -p "$work"
list_file=$work/mutants.$$.json  # one of its own for each run

# Writes the faults as one JSON object a line: path, line number, kind, the
# line as it is and as the fault makes it.
python3 - "$base" "$head" "$filter" "$all" "$limit" "$windows_files" >"$list_file" <<'PY' || exit 1
import json, re, subprocess, sys

base, head, flt, all_lines, limit = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1", int(sys.argv[5])
windows_files = sys.argv[6] == "1"

def git(*args):
    return subprocess.run(["git", *args], check=True, capture_output=True, text=True).stdout

files = [p for p in git("ls-tree", "-r", "--name-only", head, "src/").split()
         if re.search(r"\.(cpp|hpp)$", p) and (windows_files or "_win32." not in p)
         and (not flt or re.search(flt, p))]

changed = {}
if all_lines:
    for p in files:
        changed[p] = None  # every line
else:
    diff = git("diff", "-U0", "--no-color", base, head, "--", *files) if files else ""
    path = None
    for l in diff.splitlines():
        if l.startswith("+++ "):
            path = l[6:] if l.startswith("+++ b/") else None
            changed.setdefault(path, set()) if path else None
        m = re.match(r"@@ -\S+ \+(\d+)(?:,(\d+))? @@", l)
        if m and path:
            start, count = int(m.group(1)), int(m.group(2) or "1")
            changed[path].update(range(start, start + count))

def mask(line):
    """The line with the insides of string and character literals made x, and
    a trailing // comment cut off, so that nothing in them is mutated."""
    out, i, n = [], 0, len(line)
    while i < n:
        c = line[i]
        if c in "\"'":
            q = c
            out.append(c)
            i += 1
            while i < n and line[i] != q:
                if line[i] == "\\" and i + 1 < n:
                    out.append("xx")
                    i += 2
                    continue
                out.append("x")
                i += 1
            if i < n:
                out.append(q)
                i += 1
            continue
        if line.startswith("//", i):
            break
        out.append(c)
        i += 1
    return "".join(out)

def closing(s, i):
    """Index of the parenthesis that closes the one at s[i], or -1."""
    depth = 0
    for k in range(i, len(s)):
        if s[k] == "(":
            depth += 1
        elif s[k] == ")":
            depth -= 1
            if depth == 0:
                return k
    return -1

def narrowed(lit):
    """A mask literal with its highest set bit cleared, in its own base."""
    if lit.lower().startswith("0x"):
        v = int(lit, 16)
        return None if v == 0 else hex(v & ~(1 << (v.bit_length() - 1)))
    if len(lit) > 1 and lit.startswith("0"):
        v = int(lit, 8)
        return None if v == 0 else "0" + oct(v & ~(1 << (v.bit_length() - 1)))[2:]
    v = int(lit)
    return None if v == 0 else str(v & ~(1 << (v.bit_length() - 1)))

keywords = {"return", "throw", "if", "while", "for", "switch", "else", "do", "case", "default", "goto",
            "sizeof", "const", "constexpr", "static", "using", "typedef", "auto", "struct", "class", "enum",
            "namespace", "template", "delete", "new", "co_return", "static_assert", "inline", "extern"}
drop_re = re.compile(r"^(\*|\+\+|--)?([A-Za-z_]\w*)((::|\.|->)[A-Za-z_]\w*|\[[^\]]*\])*\s*"
                     r"(\(|=(?!=)|[+\-*/%|&^]=|<<=|>>=|\+\+;|--;)")

mutants = []
for path in sorted(changed):
    if path not in files:
        continue
    lines = git("show", f"{head}:{path}").split("\n")
    in_block = False
    prev_end = ";"
    for no, line in enumerate(lines, 1):
        s = line.strip()
        if in_block:
            if "*/" in s:
                in_block = False
            continue
        if s.startswith("/*"):
            in_block = "*/" not in s
            continue
        if not s or s.startswith("//"):
            continue
        m = mask(line)
        ms = m.strip()
        want = changed[path] is None or no in changed[path]
        if want and not s.startswith("#") and 'R"' not in line and not ms.startswith("static_assert"):
            found = []
            def at(a, b, new, kind):
                found.append((kind, line[:a] + new + line[b:]))
            for r in re.finditer(r"(?<= )(<=|>=|==|!=|<|>)(?= )", m):
                new = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}[r.group(1)]
                at(r.start(), r.end(), new, f"{r.group(1)} to {new}")
            for r in re.finditer(r"(?<= )(&&|\|\|)(?= )", m):
                new = "||" if r.group(1) == "&&" else "&&"
                at(r.start(), r.end(), new, f"{r.group(1)} to {new}")
            for r in re.finditer(r"\b(if|while) \(", m):
                o = r.end() - 1
                c = closing(m, o)
                if c > 0 and not m[o + 1:c].startswith("const"):
                    at(o + 1, c, "!(" + line[o + 1:c] + ")", f"{r.group(1)} condition negated")
            for r in re.finditer(r"!(?=[A-Za-z_(])", m):
                at(r.start(), r.end(), "", "! dropped")
            for r in re.finditer(r"\b(continue|break);", m):
                new = "break" if r.group(1) == "continue" else "continue"
                at(r.start(1), r.end(1), new, f"{r.group(1)} to {new}")
            d = drop_re.match(ms)
            if (d and d.group(2) not in keywords and ms.endswith(";") and ms.count("(") == ms.count(")")
                    and prev_end in ";{}:)" and not ms.startswith("}")):
                indent = line[: len(line) - len(line.lstrip())]
                found.append(("statement dropped", indent + ";"))
            for r in re.finditer(r"(?<=& )(0[xX][0-9a-fA-F]+|\d+)|(0[xX][0-9a-fA-F]+|\d+)(?= &[^&])", m):
                lit = r.group(0)
                new = narrowed(lit)
                if new is not None:
                    at(r.start(), r.end(), new, f"mask {lit} to {new}")
            for r in re.finditer(r"(?<![\w.'])(\d+)([uUlL]*)(?![\w.'])", m):
                lit = r.group(1)
                if len(lit) > 1 and lit.startswith("0"):
                    continue  # octal: a mask, above
                v = int(lit)
                for new in ([v + 1, v - 1] if v > 0 else [v + 1]):
                    at(r.start(1), r.end(1), str(new), f"constant {lit} to {new}")
            for kind, new in found:
                if new != line:
                    mutants.append({"path": path, "line": no, "kind": kind, "old": line, "new": new,
                                    "windows": "_win32." in path})
        if ms and not s.startswith("#"):
            prev_end = ms[-1] if not ms.endswith("else") else ")"

if limit and len(mutants) > limit:
    step = len(mutants) / limit
    mutants = [mutants[int(i * step)] for i in range(limit)]
for i, x in enumerate(mutants, 1):
    x["id"] = i
    print(json.dumps(x, ensure_ascii=False))
PY

total=$(wc -l <"$list_file")
show() {  # the faults numbered $@ in the list, in words
  python3 -c '
import json, signal, sys
signal.signal(signal.SIGPIPE, signal.SIG_DFL)
want = {int(a) for a in sys.argv[2:]}
for i, l in enumerate(open(sys.argv[1], encoding="utf-8"), 1):
    if i in want:
        x = json.loads(l)
        print("%d. %s:%d: %s\n    - %s\n    + %s" % (i, x["path"], x["line"], x["kind"], x["old"].strip(),
                                                   x["new"].strip()))' "$list_file" "$@"
}
echo "mutate: $total faults on $( [[ $all == 1 ]] && echo "every line" || echo "the lines changed since $(git rev-parse --short "$base")") of src/${filter:+ matching $filter}, at $(git rev-parse --short "$head")"
if [[ $list == 1 ]]; then
  show $(seq "$total")
  exit 0
fi
# The faults to run: FIRST on, or those of -i.
if [[ -n $ids ]]; then
  mapfile -t todo < <(tr ',' '\n' <<<"$ids" | grep -E '^[0-9]+$' | awk -v t="$total" '$1 >= 1 && $1 <= t' | sort -nu)
else
  mapfile -t todo < <(seq "$first" "$total")
fi
[[ ${#todo[@]} -gt 0 ]] || { echo "killed 0/0 (not built 0, timed out 0)"; exit 0; }
[[ $clones =~ ^[1-9][0-9]*$ ]] || { echo "mutate: -j takes a number of clones from 1 up"; exit 2; }
((clones > ${#todo[@]})) && clones=${#todo[@]}
cpus=$(nproc)
per=$((cpus / clones))
((per >= 1)) || per=1
is_windows() { sed -n "${1}p" "$list_file" | grep -q '"windows": true'; }
windows=0
for i in "${todo[@]}"; do is_windows "$i" && { windows=1; break; }; done

logs=$work/run.$$  # each fault's build and test logs, and its outcome
mkdir -p "$logs"
root=$PWD
if ((windows)); then
  for tool in x86_64-w64-mingw32-g++-posix wine wineserver; do
    command -v "$tool" >/dev/null || { echo "mutate: the Windows files need $tool (bash scripts/setup.sh, or -W)"; exit 1; }
  done
  # A Wine prefix of the run's own, made once, with one server kept running
  # for all the clones' Wine tests.
  export WINEPREFIX=$work/wineprefix LC_ALL=C.UTF-8 WINEDEBUG=-all
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    mkdir -p "$WINEPREFIX"
    wineboot --init </dev/null >/dev/null 2>&1
    wineserver -w
  fi
  wineserver -p 2>/dev/null || true
  trap 'wineserver -k 2>/dev/null || true' EXIT
fi

# Clone K's folder: the first is where a run with one clone has always built.
tree_of() { if (($1 == 1)); then echo "$work/tree"; else echo "$work/tree.$1"; fi; }
build() { nice -n 10 timeout 1800 cmake --build --preset "$1" -j"$per" >"$2" 2>&1; }
# Makes the clone (once) and builds it as HEAD is: the debug preset, and the
# Windows program with the debug preset pointed at it for the Wine tests.
prepare() {
  local tree=$1 log=$2
  if [[ ! -d $tree/.git ]]; then
    rm -rf "$tree"
    git clone -q --no-checkout "$root" "$tree" && git -C "$tree" checkout -q --detach "$head" || return 1
  fi
  cd "$tree" && git checkout -q -- . && git clean -qfd src tests || return 1
  if ((windows)); then
    cmake --preset windows-release >"$log" 2>&1 && build windows-release "$log" &&
      cmake --preset debug -DDRAFT2SRT_WINDOWS_EXE="$tree/build/windows-release/draft2srt.exe" >"$log" 2>&1
  else
    cmake --preset debug >"$log" 2>&1
  fi && build debug "$log"
}
failed_re='\*\*\*(Failed|Exception|Not Run)|Subprocess aborted|Child aborted|SEGFAULT'
# Runs the tests (ctest's -R or -E REGEX) in a process group of its own,
# ended at the first failing test or the first past its time limit, rather
# than wait for the slow ones already running (a fault that makes the tool
# hang would have every test that starts it run to its limit). Returns 0
# when all pass, 1 when a test failed, 2 when one timed out and none failed.
suite() {
  local log=$1
  shift
  # A fault that writes without end stops at 4 GiB a file (SIGXFSZ, a
  # failed test), rather than fill the disk the clones share.
  (ulimit -f $((4 << 20)); exec setsid nice -n 10 timeout 2400 ctest --preset debug -j"$per" "$@" --timeout 300) >"$log" 2>&1 &
  local pid=$! status
  while kill -0 "$pid" 2>/dev/null; do
    if grep -qE "$failed_re" "$log"; then
      kill -TERM -- "-$pid" 2>/dev/null
      wait "$pid"
      return 1
    fi
    if grep -q '\*\*\*Timeout' "$log"; then
      kill -TERM -- "-$pid" 2>/dev/null
      wait "$pid"
      grep -qE "$failed_re" "$log" && return 1
      return 2
    fi
    sleep 1
  done
  wait "$pid"
  status=$?
  ((status == 0)) && return 0
  grep -qE "$failed_re" "$log" && return 1
  { grep -q '\*\*\*Timeout' "$log" || ((status == 124)); } && return 2
  return 1
}
# The tests that can see a fault in fault I's file.
tests_for() { if is_windows "$1"; then echo "-R ^wine\."; else echo "-E ^wine\."; fi; }
name_of() { sed -nE "s/.*Test +#[0-9]+: ([^ ]+) .*\\*\\*\\*$2.*/\\1/p" "$3" | head -1; }

# The first clone, and the suite without a fault: it must pass (checked
# once, by the run that began).
prepare "$(tree_of 1)" "$logs/base.1.build" || { echo "mutate: the clean build failed: see $logs/base.1.build"; exit 1; }
if [[ $first == 1 && -z $ids ]]; then
  suite "$logs/base.test" -E '^wine\.' || { echo "mutate: the suite fails without a fault: see $logs/base.test"; exit 1; }
  if ((windows)); then
    suite "$logs/base.wine.test" -R '^wine\.' ||
      { echo "mutate: the Wine tests fail without a fault: see $logs/base.wine.test"; exit 1; }
  fi
fi
cd "$root" || exit 1

# Clone K runs the K-th fault of the list to run, and every CLONES-th after.
worker() {
  trap - EXIT
  local k=$1 tree i n preset outcome
  tree=$(tree_of "$k")
  if ((k > 1)) && ! prepare "$tree" "$logs/base.$k.build"; then
    echo "mutate: clone $k: the clean build failed: see $logs/base.$k.build"
    return 1
  fi
  cd "$tree" || return 1
  for ((n = k - 1; n < ${#todo[@]}; n += clones)); do
    i=${todo[n]}
    if ! sed -n "${i}p" "$list_file" | python3 -c '
import json, sys
x = json.loads(sys.stdin.read())
with open(x["path"], encoding="utf-8") as f:
    lines = f.read().split("\n")
assert lines[x["line"] - 1] == x["old"], "the line is not as listed"
lines[x["line"] - 1] = x["new"]
with open(x["path"], "w", encoding="utf-8") as f:
    f.write("\n".join(lines))'; then
      echo "mutate: fault $i does not apply"
      git checkout -q -- src
      continue
    fi
    if is_windows "$i"; then preset="windows-release"; else preset="debug"; fi
    if ! build "$preset" "$logs/$i.build"; then
      outcome="not built"
    else
      # shellcheck disable=SC2046  # the option and its pattern, two words
      suite "$logs/$i.test" $(tests_for "$i")
      case $? in
        0) outcome="SURVIVED" ;;
        2) outcome="timed out in $(name_of "$i" Timeout "$logs/$i.test")" ;;
        *) outcome="killed by $(name_of "$i" "(Failed|Exception|Not Run)" "$logs/$i.test")" ;;
      esac
    fi
    echo "$outcome" >"$logs/$i.outcome"
    echo "[$i/$total] $outcome: $(show "$i" | sed -n '1s/^[0-9]*\. //p')"
    git checkout -q -- src
  done
  # Leaves the clone's builds as they were, for the next run.
  if ((windows)); then build windows-release "$logs/end.$k.build" || true; fi
  build debug "$logs/end.$k.build" || true
}
for ((k = 1; k <= clones; k++)); do worker "$k" & done
wait

killed=0 unbuilt=0 survivors=() timeouts=() missing=0
for i in "${todo[@]}"; do
  outcome=$(cat "$logs/$i.outcome" 2>/dev/null) || { missing=$((missing + 1)); continue; }
  case $outcome in
    SURVIVED) survivors+=("$i") ;;
    "not built") unbuilt=$((unbuilt + 1)) ;;
    "timed out"*) timeouts+=("$i") ;;
    *) killed=$((killed + 1)) ;;
  esac
done
echo
echo "survivors (${#survivors[@]}):"
[[ ${#survivors[@]} -gt 0 ]] && show "${survivors[@]}"
if [[ ${#timeouts[@]} -gt 0 ]]; then
  echo "timed out (${#timeouts[@]}; run again with -i $(IFS=,; echo "${timeouts[*]}")):"
  show "${timeouts[@]}"
fi
[[ $missing -gt 0 ]] && echo "not run: $missing (see above)"
echo "killed $killed/$((killed + ${#survivors[@]})) (not built $unbuilt, timed out ${#timeouts[@]})"
echo "logs: $logs"
