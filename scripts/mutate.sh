#!/usr/bin/env bash
# scripts/mutate.sh [-n LIMIT] [-f REGEX] [-a] [-l] [-s FIRST] [BASE | BASE..COMMIT]
#
# A mutation run: makes small faults mechanically on the lines of src/ that
# changed since BASE, and for each one builds the debug preset and runs the
# suite without the Wine tests, one fault at a time, in a clone of HEAD of its
# own (the checkout is never touched). A fault no test notices (a survivor)
# points at a missing test, or at a change that makes no difference.
#
#   BASE       the commit to compare HEAD with (default: where HEAD left main,
#              or HEAD~1 on main itself); BASE..COMMIT mutates COMMIT, on the
#              lines it changed since BASE (a change as it was made)
#   -n LIMIT   at most LIMIT faults, spread evenly over all that were made
#   -f REGEX   only the files of src/ whose path matches REGEX (grep -E)
#   -a         every line of those files, not only the changed ones
#   -l         list the faults only; build and run nothing
#   -s FIRST   begin at fault FIRST of the list (to go on with a run cut short)
#
# The faults: a relational operator shifted by one (< and <=, > and >=) or
# flipped (== and !=), && and || swapped, a condition of an if or a while
# negated, a ! dropped, continue and break swapped, a call or an assignment dropped, a
# whole constant one more and one less, a bit mask with its highest bit
# cleared. Windows-only files (*_win32.cpp) are left out: the debug build
# does not compile them (seed their faults by hand and run the Wine tests).
#
# Prints each survivor with its place, its kind and its line before and
# after, and last "killed K/N (not built B)": a fault that does not build is
# not counted. About a minute or two per fault. A tool to find missing tests:
# its ratio is no target and nothing checks it.
set -u
limit=0 filter='' all=0 list=0 first=1
while getopts 'n:f:als:' o; do
  case $o in
    s) first=$OPTARG ;;
    n) limit=$OPTARG ;;
    f) filter=$OPTARG ;;
    a) all=1 ;;
    l) list=1 ;;
    *) sed -n '2,33p' "$0"; exit 2 ;;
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
python3 - "$base" "$head" "$filter" "$all" "$limit" >"$list_file" <<'PY' || exit 1
import json, re, subprocess, sys

base, head, flt, all_lines, limit = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1", int(sys.argv[5])

def git(*args):
    return subprocess.run(["git", *args], check=True, capture_output=True, text=True).stdout

files = [p for p in git("ls-tree", "-r", "--name-only", head, "src/").split()
         if re.search(r"\.(cpp|hpp)$", p) and not p.endswith("_win32.cpp")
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
                    mutants.append({"path": path, "line": no, "kind": kind, "old": line, "new": new})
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
[[ $total -gt 0 ]] || { echo "killed 0/0 (not built 0)"; exit 0; }

tree=$work/tree
if [[ ! -d $tree/.git ]]; then
  rm -rf "$tree"
  git clone -q --no-checkout . "$tree" && git -C "$tree" checkout -q --detach "$head" || exit 1
fi
cd "$tree" || exit 1
git checkout -q -- . && git clean -qfd src tests
jobs=$(nproc)
build() { nice -n 10 timeout 1800 cmake --build --preset debug -j"$jobs" >"$1" 2>&1; }
# Runs the suite in a process group of its own, and ends it at the first
# failing test rather than wait for the slow ones already running.
suite() {
  setsid nice -n 10 timeout 2400 ctest --preset debug -j"$jobs" -E '^wine\.' --timeout 300 >"$1" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if grep -qE '\*\*\*(Failed|Timeout|Exception)|Subprocess aborted|Child aborted|SEGFAULT' "$1"; then
      kill -TERM -- "-$pid" 2>/dev/null
      wait "$pid"
      return 1
    fi
    sleep 1
  done
  wait "$pid"
}
{ cmake --preset debug >/dev/null 2>&1 && build "$work/base.build"; } || { echo "the clean build failed"; exit 1; }
# The suite must pass without a fault (checked once, by the run that began).
if [[ $first == 1 ]]; then
  suite "$work/base.test" || { echo "the suite fails without a fault: see $work/base.test"; exit 1; }
fi

killed=0 unbuilt=0 survivors=()
for ((i = first; i <= total; i++)); do
  sed -n "${i}p" "$list_file" | python3 -c '
import json, sys
x = json.loads(sys.stdin.read())
with open(x["path"], encoding="utf-8") as f:
    lines = f.read().split("\n")
assert lines[x["line"] - 1] == x["old"], "the line is not as listed"
lines[x["line"] - 1] = x["new"]
with open(x["path"], "w", encoding="utf-8") as f:
    f.write("\n".join(lines))' || { echo "mutate: fault $i does not apply"; exit 1; }
  if ! build "$work/$i.build"; then
    result="not built"; unbuilt=$((unbuilt + 1))
  elif suite "$work/$i.test"; then
    result="SURVIVED"; survivors+=("$i")
  else
    result="killed by $(sed -nE 's/.*Test +#[0-9]+: ([^ ]+) .*\*\*\*.*/\1/p' "$work/$i.test" | head -1)"
    killed=$((killed + 1))
  fi
  echo "[$i/$total] $result: $(show "$i" | sed -n '1s/^[0-9]*\. //p')"
  git checkout -q -- src
done
# Leaves the clone's build as it was, for the next run.
build "$work/base.build" || true

echo
echo "survivors (${#survivors[@]}):"
[[ ${#survivors[@]} -gt 0 ]] && show "${survivors[@]}"
echo "killed $killed/$((total - first + 1 - unbuilt)) (not built $unbuilt)"
